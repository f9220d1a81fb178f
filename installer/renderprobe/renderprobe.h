#pragma once

// The installer's graphics probe, the one export of librenderprobe.so.

#ifdef __cplusplus
extern "C" {
#endif

// Writes, as decimal text, the memory in whole MiB of the best graphics adapter
// able to run the program's rendering (a hardware Vulkan device) into the first
// variable of `variables`, replacing its contents: at most `stringSize` - 1
// digits and a terminating NUL; "0" when there is no such adapter. Writes
// nothing when `stringSize` is below 1 or `variables` is null. `parentWindow`
// and `stackTop` are not used. Keeps no state between calls.
__attribute__((visibility("default"))) void CheckForDirectX10(void* parentWindow, int stringSize, char* variables, void* stackTop);

#ifdef __cplusplus
}
#endif
