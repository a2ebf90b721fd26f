#include "platform/cf_object.h"

CFTypeRef CFRetain(CFTypeRef object) {
  if (object != nullptr && !object->immortal) {
    // Relaxed is enough, since the caller already holds a reference that keeps the object alive.
    const_cast<CFObject*>(object)->retainCount.fetch_add(1, std::memory_order_relaxed);
  }
  return object;
}

void CFRelease(CFTypeRef object) {
  if (object == nullptr || object->immortal) return;
  auto* mutableObject = const_cast<CFObject*>(object);
  if (mutableObject->retainCount.fetch_sub(1, std::memory_order_acq_rel) == 1) mutableObject->lastReleased();
}

CFStringRef CFStringCreateWithUTF8(std::string_view text) { return new CFStringObject(text); }

std::string CFStringGetUTF8(CFStringRef string) { return string == nullptr ? std::string() : string->utf8; }

CFStringRef CFStringEmpty() {
  static CFStringObject* const empty = [] {
    auto* s = new CFStringObject("");
    s->immortal = true;
    return s;
  }();
  return empty;
}
