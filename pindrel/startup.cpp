#include "pindrel/startup.h"

#include "pindrel/capture.h"
#include "pindrel/devices.h"
#include "pindrel/globals.h"
#include "pindrel/options.h"
#include "pindrel/route.h"

namespace pindrel {

void startUp(int argc, char** argv) {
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
  startCapture();
}

}  // namespace pindrel
