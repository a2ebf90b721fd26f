// Audio input queues. The queue records from a device into the buffers that
// are enqueued on it; each buffer, once filled to its capacity, is handed to
// the callback on the run loop given at creation. Audio that arrives while no
// buffer is enqueued waits on the server; a hole in the recording becomes
// silence. Statuses are 0 or a negative audio-server error code.
//
// Kept and without effect: the run-loop mode and the flags given at creation,
// the packet descriptions given with a buffer (linear PCM has none), and the
// start time (a queue starts at once).
#pragma once

#include <cstdint>

#include "platform/cf_object.h"
#include "platform/core_audio_types.h"
#include "platform/run_loop.h"

using AudioQueuePropertyID = std::uint32_t;
constexpr AudioQueuePropertyID kAudioQueueProperty_CurrentDevice = fourCharCode("aqcd");

struct AudioTimeStamp {
  double mSampleTime = 0;
  std::uint64_t mHostTime = 0;
  std::uint32_t mFlags = 0;
};

struct AudioStreamPacketDescription {
  std::int64_t mStartOffset;
  std::uint32_t mVariableFramesInPacket;
  std::uint32_t mDataByteSize;
};

struct AudioQueueBuffer {
  std::uint32_t mAudioDataBytesCapacity;
  void* mAudioData;
  std::uint32_t mAudioDataByteSize;
  void* mUserData;
};
using AudioQueueBufferRef = AudioQueueBuffer*;

struct OpaqueAudioQueue {
  virtual OSStatus setProperty(AudioQueuePropertyID id, const void* data, std::uint32_t dataSize) = 0;
  virtual OSStatus allocateBuffer(std::uint32_t bufferByteSize, AudioQueueBufferRef* outBuffer) = 0;
  virtual OSStatus enqueueBuffer(AudioQueueBufferRef buffer, std::uint32_t numPacketDescs,
                                 const AudioStreamPacketDescription* packetDescs) = 0;
  virtual OSStatus start(const AudioTimeStamp* startTime) = 0;

 protected:
  // Never destroyed through a queue reference: there is no disposal.
  ~OpaqueAudioQueue() = default;
};
using AudioQueueRef = OpaqueAudioQueue*;

using AudioQueueInputCallback = void (*)(void* userData, AudioQueueRef queue, AudioQueueBufferRef buffer,
                                         const AudioTimeStamp* startTime, std::uint32_t numPacketDescs,
                                         const AudioStreamPacketDescription* packetDescs);

// Connects to the audio server. The queue, once made, lives until the process
// ends: there is no disposal.
OSStatus AudioQueueNewInput(const AudioStreamBasicDescription* format, AudioQueueInputCallback callback,
                            void* userData, CFRunLoopRef callbackRunLoop, CFStringRef callbackRunLoopMode,
                            std::uint32_t flags, AudioQueueRef* outQueue);
// "aqcd" takes a CFStringRef naming a source; an unknown or empty name is
// refused before any buffer exists, and the queue never records another one.
OSStatus AudioQueueSetProperty(AudioQueueRef queue, AudioQueuePropertyID id, const void* data,
                               std::uint32_t dataSize);
OSStatus AudioQueueAllocateBuffer(AudioQueueRef queue, std::uint32_t bufferByteSize, AudioQueueBufferRef* outBuffer);
OSStatus AudioQueueEnqueueBuffer(AudioQueueRef queue, AudioQueueBufferRef buffer, std::uint32_t numPacketDescs,
                                 const AudioStreamPacketDescription* packetDescs);
OSStatus AudioQueueStart(AudioQueueRef queue, const AudioTimeStamp* startTime);
