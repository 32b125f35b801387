#include "worker/MethodRegistry.h"

namespace worker {

void registerLanguageModelMethods(MethodRegistry&) {}

} // namespace worker
