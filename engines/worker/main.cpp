#include "worker/MethodRegistry.h"
#include "worker/RequestLoop.h"

int main() {
    worker::MethodRegistry registry;
    worker::registerSpeechMethods(registry);
    worker::registerLanguageModelMethods(registry);
    return worker::runWorker(registry);
}
