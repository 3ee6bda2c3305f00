// Buffers for block reads and writes of whole files, page-aligned: the
// kernel's copy between the page cache and a buffer that starts inside a
// page can cost several times the copy into one that starts on a page (on
// some CPUs far more than the rest of a read), and malloc puts a large
// buffer 16 bytes past a page. A block_of vector that lives through a run
// and is first sized to its largest block allocates once.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <unistd.h>
#include <vector>

inline std::size_t page_bytes() {
    static const std::size_t bytes = [] {
        long p = sysconf(_SC_PAGESIZE);
        return p > 0 ? static_cast<std::size_t>(p) : std::size_t{4096};
    }();
    return bytes;
}

template <class T>
struct page_aligned {
    using value_type = T;
    page_aligned() = default;
    template <class U>
    page_aligned(const page_aligned<U>&) noexcept {}
    T* allocate(std::size_t n) {
        std::size_t page = page_bytes();
        if (n > (static_cast<std::size_t>(-1) - page) / sizeof(T)) throw std::bad_alloc();
        std::size_t bytes = (n * sizeof(T) + page - 1) / page * page;
        void* p = std::aligned_alloc(page, bytes == 0 ? page : bytes);
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { std::free(p); }
    template <class U>
    bool operator==(const page_aligned<U>&) const noexcept {
        return true;
    }
};

// A vector whose elements start on a page.
template <class T>
using block_of = std::vector<T, page_aligned<T>>;
