// A library the library tests load on either system: two entry points, nothing else.
#include <cstdint>

#ifdef _WIN32
#define MARNOCK_TEST_EXPORT extern "C" __declspec(dllexport)
#else
#define MARNOCK_TEST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

MARNOCK_TEST_EXPORT std::int32_t MarnockTestAnswer() {
    return 42;
}

// Counts its calls: a second load of the same file shares the library's data.
MARNOCK_TEST_EXPORT std::int32_t MarnockTestCount() {
    static std::int32_t calls = 0;
    return ++calls;
}
