#include "worker/MethodRegistry.h"
#include "worker/RequestLoop.h"

int main() {
    worker::MethodRegistry registry;
    worker::registerSpeechMethods(registry);
    worker::registerLanguageModelMethods(registry);
    // Well inside the client's silence bound, which is what tells a stuck worker from a long method.
    return worker::runWorker(registry, std::chrono::seconds(2));
}
