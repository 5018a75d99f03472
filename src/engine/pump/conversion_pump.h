// One conversion from an input descriptor to an output descriptor, in
// bounded memory: read() into page-aligned blocks, fed to the
// StreamConverter, whose output blocks go to a BlockWriter. Runs on the
// calling thread, with a second thread of its own for the length of the
// call when that pays: one that reads a regular file ahead (ReadAhead), or
// for an input that may keep a read waiting, one that writes (BlockWriter).
#pragma once

#include "engine/ply/ply_layout.h"
#include "engine/stream/stream_converter.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

struct PumpFigures {
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesWritten = 0; // taken by the system
    std::int64_t totalBytes = -1;   // the input's length, when known
};

struct PumpSettings {
    StreamTarget target = StreamTarget::flip;
    // Checked at every block; a set flag ends the pump with PumpStopped.
    const std::atomic<bool>* stop = nullptr;
    // Called from the converting thread about every progressStep bytes read.
    std::function<void(const PumpFigures&)> progress;
    // Output bytes kept back until the conversion has succeeded (streams).
    std::size_t holdBack = 0;
    // The input's length from where it stands, or -1 when unknown.
    std::int64_t totalBytes = -1;
    // Both descriptors are regular files, at their starts: a body that needs
    // no conversion may be copied by the kernel.
    bool copyInKernel = false;
    // A second thread may be started: one reading a regular input ahead
    // (see ReadAhead), or one writing the output of any other input (see
    // BlockWriter).
    bool writerThread = true;
    // The input may keep a read waiting (a pipe, a terminal): each read
    // first waits in a way that stop can end.
    bool inputMayWait = false;
    // Processors the conversion may keep busy converting text (ASCII to or
    // from binary): 0 for every one the process may run on; 1 converts on
    // the calling thread alone, as a caller converting several files at
    // once wants.
    std::size_t processors = 0;
};

struct PumpReport {
    PlyLayout layout;
    PlyFormat outputFormat = PlyFormat::unknown;
    std::uint64_t trailingBytesDropped = 0;
    bool copiedUnchanged = false;
};

inline constexpr std::uint64_t progressStep = 4 * 1024 * 1024;

// Throws PlyContentError for an input that is no convertible PLY file,
// PumpFault for a failed call, PumpStopped for a stop. figures is kept up
// to date as the pump goes, so that it holds the last figures after a throw.
PumpReport pumpConversion(int input, int output, const PumpSettings& settings,
                          PumpFigures& figures);
