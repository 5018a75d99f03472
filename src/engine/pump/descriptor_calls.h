// The system calls of the pump on open descriptors: the system layer's
// reads and writes, which go on through interruptions unless a stop is
// asked for, a checked close, and the kernel's copy between two files.
// Every failure is thrown as a PumpFault naming its side; a stop as
// PumpStopped.
#pragma once

#include "engine/pump/pump_fault.h"
#include "engine/system/system_calls.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// Throws PumpStopped when stop is set (a null flag never is).
void checkStop(const std::atomic<bool>* stop);

// Returns once a read of the descriptor would not wait (bytes are there, or
// the end), or throws PumpStopped once stop is set: the wait is poll's,
// woken at least every stopCheckMilliseconds to look at the flag. Without a
// flag it returns at once and the read itself waits.
void awaitInput(int descriptor, const std::atomic<bool>* stop);

// How long a wait that a stop flag may end goes on before it looks again.
inline constexpr int stopCheckMilliseconds = 50;

// One read from where the descriptor stands: bytes read, 0 at the end.
std::size_t readSome(int descriptor, std::uint8_t* buffer, std::size_t length,
                     const std::atomic<bool>* stop);

// Writes all length bytes where the descriptor stands. Each write the
// system takes, a short one included, is added to accepted (when given) at
// once, so that after a failure it holds exactly what the output received.
void writeAll(int descriptor, const std::uint8_t* buffer, std::size_t length,
              const std::atomic<bool>* stop, std::atomic<std::uint64_t>* accepted = nullptr);

// Closes the descriptor; a failure is a write error of the output (bytes may
// never have reached the file) or of the input.
void closeChecked(int descriptor, PumpSide side);

// Copies up to length bytes from where input stands to where output stands
// inside the kernel: bytes copied, 0 at the input's end, or -1 when the
// system refuses this pair (other file systems, no such call): the caller
// then copies through memory.
std::int64_t copyInKernel(int input, int output, std::size_t length);

// The process may run on one processor only: a second thread would only
// take turns with the first.
bool onlyOneProcessor();

// What fstat tells the pump about an open descriptor.
using posix::DescriptorFacts;
DescriptorFacts describeDescriptor(int descriptor, PumpSide side);

// Bytes of a regular file from where the descriptor stands to its end; -1
// for anything else.
std::int64_t bytesAhead(int descriptor);
