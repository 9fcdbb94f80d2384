// Makes the control cache double (occache_double.cc, linked in with this
// file as occache_kin) import recording.dll by bare name: the black-box
// tests install it as the system's occache.dll and see which copy of the
// recording library its import brings in.

extern "C" __declspec(dllimport) int recording_library_marker();

// Exported, so that the link keeps it and with it the import.
extern "C" __declspec(dllexport) int occache_kin_marker() { return recording_library_marker(); }
