// The capture calls, forwarded to the installed backend.
#include "platform/screen_capture.h"

#include "platform/backend.h"

// The time is value / timescale seconds: (1, 50) is 0.02 s. Flags are 1 here but 0 in a default
// CMTime, so the two stay distinguishable.
CMTime CMTimeMake(std::int64_t value, std::int32_t timescale) { return CMTime{value, timescale, 1u, 0}; }

void SCShareableContent::getShareableContentExcludingDesktopWindows(bool excludeDesktopWindows,
                                                                   bool onScreenWindowsOnly,
                                                                   SCShareableContentHandler completionHandler) {
  // The handler is moved away, so the duty to call it passes to the backend with it.
  platformBackend().getShareableContent(excludeDesktopWindows, onScreenWindowsOnly, std::move(completionHandler));
}

std::shared_ptr<SCStream> SCStream::initWithFilter(const SCContentFilter& filter,
                                                   const SCStreamConfiguration& configuration,
                                                   SCStreamDelegate* delegate) {
  // The delegate travels as a bare pointer, which passes no ownership.
  return platformBackend().makeStream(filter, configuration, delegate);
}
