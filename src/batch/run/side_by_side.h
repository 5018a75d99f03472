// Converting the files of a run on several threads at once, while the user
// hears about them in the order they were named.
#pragma once

#include <cstddef>
#include <functional>

// How many files to convert at once: one for each processor the program may
// run on, no more than there are files, and no more than a few, so that the
// memory of the conversions in flight stays small (each holds a couple of
// buffers).
std::size_t filesAtOnce(std::size_t files);

// Runs convert(i) for every i below count on `threads` threads of its own,
// and told(i) on the calling thread in the order of i, each as soon as
// convert(i) has ended. A thread asks more() before it starts a file; once
// that is false no further file is started, and told is called only for
// the files that were. An exception from convert(i) or told(i) is thrown
// from here in i's turn, once every thread has ended.
void convertSideBySide(std::size_t count, std::size_t threads,
                       const std::function<void(std::size_t)>& convert,
                       const std::function<void(std::size_t)>& told,
                       const std::function<bool()>& more);
