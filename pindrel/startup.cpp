#include "pindrel/startup.h"

#include <cerrno>

#include "pindrel/capture.h"
#include "pindrel/devices.h"
#include "pindrel/globals.h"
#include "pindrel/options.h"
#include "pindrel/route.h"

namespace pindrel {

void startUp(int argc, char** argv) {
  // First of all: no descriptor made later may take a closed standard number.
  const bool stdoutWasClosed = reserveStandardDescriptors().output;
  errH = NSFileHandle::fileHandleWithStandardError();
  uid.reset();
  args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  switch (runOptionLoop()) {
    case Action::listDevices:
      runDeviceListAction();
    case Action::printRoute:
      runRouteAction();
    case Action::capture:
      break;
  }
  // The PCM has nowhere to go; the write would have failed so.
  if (stdoutWasClosed) endOnFailedWrite(posixError(EBADF));
  startCapture();
}

}  // namespace pindrel
