// The platform's time-stamp protocol client library. The provider lists it among its
// needed libraries without calling it; the time-stamp work of this platform
// is done inside the CAdES library.
extern "C" __attribute__((visibility("default"))) const char* WendtcLibraryVersion(void) { return "2.0"; }
