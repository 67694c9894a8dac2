#pragma once
// Operating-system queries and temporary files.
#include <cstdint>
#include <string>

// Number of logical processors (at least 1).
int GetProcessorCount();
// Physical memory in bytes, and memory currently available, from sysconf.
uint64_t GetPhysicalMemory();
uint64_t GetAvailablePhysicalMemory();
// The system temporary folder (TMPDIR, else /tmp), with a trailing '/'.
std::string GetTempFolder();

// Creates a new file exclusively (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600) named
// Folder + Descriptor + "-" + eight upper-case hex digits + ".tmp", retrying with new digits while the
// name is taken. Folder empty means GetTempFolder(). Answers the open descriptor (read/write) and the
// name, or -1 when no file could be created.
int CreateExclusiveTempFile(const std::string& Folder, const std::string& Descriptor, std::string& FileName);
// The eight random digits of a temporary name.
std::string RandomHex8();

// Milliseconds from an arbitrary fixed point, monotonic.
uint64_t GetTickCount64();
void Sleep(uint32_t Milliseconds);
