#pragma once

#include <cstdint>
#include <memory>

#include "platform/file_handle.h"
#include "platform/ns_object.h"
#include "platform/screen_capture.h"

namespace oskelt {

// Ends the process after a failed PCM write. A reader that has gone ends it
// as SIGPIPE does, with status 0 and no line; any other failure with the line
// "错误: 写入标准输出失败: " and the system's reason, status 1.
[[noreturn]] void endOnFailedWrite(const NSError& error);

// Turns each audio sample buffer into one block of s16le PCM on stdout. Runs
// only on the stream's serial queue, so its fields need no lock.
class PcmSink final : public NSObject, public SCStreamOutput {
 public:
  PcmSink();

  void stream(SCStream* source, CMSampleBufferRef didOutputSampleBuffer, SCStreamOutputType ofType) override;

  std::int64_t framesWritten() const { return framesWritten_; }
  std::int64_t buffersSeen() const { return buffersSeen_; }

 private:
  void logFormatOnce(CMSampleBufferRef sampleBuffer);

  const std::shared_ptr<NSFileHandle> out;
  bool formatLogged;
  std::int64_t framesWritten_;
  std::int64_t buffersSeen_;
};

}  // namespace oskelt
