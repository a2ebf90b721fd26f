// The one seam between the programs and the system: every platform call that
// reaches the outside world forwards to the installed backend, by default the
// one of the implementation linked in (the audio server's in the programs,
// the scripted one in unit tests).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/audio_queue.h"
#include "platform/error.h"
#include "platform/screen_capture.h"

struct PlatformBackend {
  virtual ~PlatformBackend() = default;

  // Every byte out, or the errno, as writeAllToFileDescriptor
  // (platform/file_handle.h) says.
  virtual Result<void, int> write(int fd, std::span<const std::uint8_t> data) = 0;
  // What fd takes now, never waiting: the count of bytes written (0 when it
  // takes none now), or the errno; as writeWithoutWaiting says.
  virtual Result<std::size_t, int> writeSome(int fd, std::span<const std::uint8_t> data) = 0;
  // Until fd can take more bytes, or the errno of the wait.
  virtual Result<void, int> waitWritable(int fd) = 0;
  // The descriptors are the system's own: a writer that writes often may
  // keep a WriteRoute (platform/file_handle.h) and write without the seam.
  virtual bool writesToTheSystem() const { return false; }

  virtual void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                   SCShareableContentHandler completionHandler) = 0;
  virtual std::shared_ptr<SCStream> makeStream(const SCContentFilter& filter,
                                               const SCStreamConfiguration& configuration,
                                               SCStreamDelegate* delegate) = 0;

  virtual OSStatus audioQueueNewInput(const AudioStreamBasicDescription* format, AudioQueueInputCallback callback,
                                      void* userData, CFRunLoopRef callbackRunLoop, std::uint32_t flags,
                                      AudioQueueRef* outQueue) = 0;

  virtual OSStatus audioObjectGetPropertyDataSize(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                                                  std::uint32_t* outDataSize) = 0;
  virtual OSStatus audioObjectGetPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                                              std::uint32_t* ioDataSize, void* outData) = 0;
};

PlatformBackend& platformBackend();
// Installs a backend for this process; nullptr puts the default back.
// Install before any platform call and before any thread starts.
void installPlatformBackend(PlatformBackend* backend);

// Defined by the implementation linked in.
PlatformBackend& defaultPlatformBackend();
