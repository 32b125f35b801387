#include "worker/MethodRegistry.h"

namespace worker {

void registerSpeechMethods(MethodRegistry&) {}

} // namespace worker
