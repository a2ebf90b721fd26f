// Sample buffers as the capture stream hands them to its output: a validity
// flag, a sample count, a format description and the audio as a buffer list.
// The audio is readable for as long as the output's call lasts, whatever the
// retained block buffer: the stream may lend its own memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/cf_object.h"
#include "platform/core_audio_types.h"

using CMItemCount = std::int64_t;
using CFAllocatorRef = const void*;

constexpr OSStatus kCMSampleBufferError_ArrayTooSmall = -12737;
constexpr OSStatus kCMSampleBufferError_InvalidMediaFormat = -12743;

struct CMFormatDescriptionObject final : CFObject {
  std::optional<AudioStreamBasicDescription> streamDescription;
};
using CMFormatDescriptionRef = const CMFormatDescriptionObject*;
using CMAudioFormatDescriptionRef = CMFormatDescriptionRef;

// Keeps sample memory alive; subclasses own it.
struct CMBlockBufferObject : CFObject {};
using CMBlockBufferRef = const CMBlockBufferObject*;

struct CMSampleBufferObject : CFObject {
  virtual bool isValid() const = 0;
  virtual CMItemCount numSamples() const = 0;
  virtual CMFormatDescriptionRef formatDescription() const = 0;
  virtual OSStatus audioBufferList(std::size_t* bufferListSizeNeededOut, AudioBufferList* bufferListOut,
                                   std::size_t bufferListSize, std::uint32_t flags,
                                   CMBlockBufferRef* blockBufferOut) const = 0;
};
using CMSampleBufferRef = const CMSampleBufferObject*;

bool CMSampleBufferIsValid(CMSampleBufferRef sampleBuffer);
CMItemCount CMSampleBufferGetNumSamples(CMSampleBufferRef sampleBuffer);
// Borrowed: the caller does not release it.
CMFormatDescriptionRef CMSampleBufferGetFormatDescription(CMSampleBufferRef sampleBuffer);
// Borrowed from the description; none when it carries no audio format.
const AudioStreamBasicDescription* CMAudioFormatDescriptionGetStreamBasicDescription(
    CMAudioFormatDescriptionRef description);

// With no list: the size the list needs, in *bufferListSizeNeededOut. With a
// list of bufferListSize bytes: fills it and hands a retained block buffer
// back in *blockBufferOut, which the caller releases once.
OSStatus CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(
    CMSampleBufferRef sampleBuffer, std::size_t* bufferListSizeNeededOut, AudioBufferList* bufferListOut,
    std::size_t bufferListSize, CFAllocatorRef blockBufferStructureAllocator,
    CFAllocatorRef blockBufferBlockAllocator, std::uint32_t flags, CMBlockBufferRef* blockBufferOut);
