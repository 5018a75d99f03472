// Advice to the kernel on memory a program is about to fill.
#pragma once

#include <cstddef>

// Asks for the whole 2 MiB pages inside [data, data + size) to be handed out
// as huge pages when they are first touched: on a virtual machine a fault
// per 4 KiB page costs more than converting the page's bytes, and a huge
// page takes 512 of them at once. Only advice: where the kernel has no
// transparent huge pages, or gives them to everyone anyway, nothing changes,
// and a failure is ignored. Memory smaller than a few huge pages is left
// alone, so that small blocks of the heap are not split off for nothing.
void preferHugePages(void* data, std::size_t size) noexcept;
