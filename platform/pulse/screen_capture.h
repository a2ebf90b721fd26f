#pragma once

#include <memory>

#include "platform/screen_capture.h"

namespace pulse {

// The server's outputs as displays, the default output first.
void getShareableContent(SCShareableContentHandler completionHandler);
std::shared_ptr<SCStream> makeCaptureStream(const SCContentFilter& filter, const SCStreamConfiguration& configuration);

}  // namespace pulse
