// COM libraries that misbehave, for the registration actions' tests: one without
// DllRegisterServer (TEST_COM_NO_REGISTER), one whose DllRegisterServer fails (otherwise).
#include <cstdint>

extern "C" {

#ifndef TEST_COM_NO_REGISTER
// HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED).
__attribute__((visibility("default"))) std::int32_t DllRegisterServer() {
    return static_cast<std::int32_t>(0x80070005u);
}
#endif

__attribute__((visibility("default"))) std::int32_t DllUnregisterServer() {
    return 0;
}

}  // extern "C"
