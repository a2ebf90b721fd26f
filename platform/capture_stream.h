// The screen-capture calls over an audio server, for whichever back end
// serves: the displays are the server's outputs, and a stream records the
// default output's monitor, following the default as it changes.
#pragma once

#include <memory>

#include "platform/recording.h"
#include "platform/screen_capture.h"

namespace audio {

void getShareableContent(ServerOpener open, SCShareableContentHandler completionHandler);
std::shared_ptr<SCStream> makeCaptureStream(const SCContentFilter& filter, const SCStreamConfiguration& configuration);

}  // namespace audio
