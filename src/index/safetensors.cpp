/*
 * Maps a tensor file into memory and hands out views of its float data, copying only where
 * alignment demands it. Opening reads the header once and turns it into a table of byte ranges,
 * each checked against the mapping, so a lookup needs no further bounds check. Type, shape and
 * byte count are checked at lookup, which lets a file with other tensor types still open. Views
 * borrow from the object that made them: the mapping and the aligned copies live until it is
 * destroyed or assigned over, and a move carries both along.
 */
#include "index/safetensors.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <utility>

#include "shell/command_table.hpp"

namespace tolvan::index::detail {

// The file format stores little-endian floats, read here in place.
static_assert(std::endian::native == std::endian::little);

// The product starts at 1, so an empty shape counts as one element (a scalar); a zero dimension
// makes the whole count 0.
std::size_t TensorView::elements() const {
    std::size_t n = 1;
    for (auto d : shape) n *= static_cast<std::size_t>(d);
    return n;
}

// The source's pointer is set to null so that its destructor does not unmap pages the new object
// now owns. Existing views stay valid, since neither the mapping nor the copied arrays change
// address.
SafeTensors::SafeTensors(SafeTensors&& other) noexcept
    : map_(std::exchange(other.map_, nullptr)),
      map_size_(std::exchange(other.map_size_, 0)),
      data_offset_(other.data_offset_),
      entries_(std::move(other.entries_)),
      copies_(std::move(other.copies_)) {}

// The current mapping is released before the other is taken over, which ends the life of views
// into it. Without the self-check, a self-move would unmap the pages and then drop the pointer.
SafeTensors& SafeTensors::operator=(SafeTensors&& other) noexcept {
    if (this != &other) {
        if (map_) ::munmap(map_, map_size_);
        map_ = std::exchange(other.map_, nullptr);
        map_size_ = std::exchange(other.map_size_, 0);
        data_offset_ = other.data_offset_;
        entries_ = std::move(other.entries_);
        copies_ = std::move(other.copies_);
    }
    return *this;
}

SafeTensors::~SafeTensors() {
    if (map_) ::munmap(map_, map_size_);
}

std::expected<SafeTensors, std::string> SafeTensors::open(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(fmt::format("cannot open {}: {}", file.string(), std::strerror(errno)));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < 8) {
        ::close(fd);
        return std::unexpected(fmt::format("{} is too short to hold tensors", file.string()));
    }
    SafeTensors tensors;
    tensors.map_size_ = static_cast<std::size_t>(info.st_size);
    // A mapping stays valid after its descriptor is closed, so the descriptor is not kept.
    void* map = ::mmap(nullptr, tensors.map_size_, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return std::unexpected(fmt::format("cannot map {}: {}", file.string(), std::strerror(errno)));
    // From here the destructor unmaps on each early return below; until now the pointer was null
    // and it had nothing to do.
    tensors.map_ = map;
    const auto* bytes = static_cast<const unsigned char*>(map);
    std::uint64_t header_length = 0;
    // Builds the length from the highest byte down: bytes 10 01 followed by six zeros give 0x0110
    // = 272, and the data then starts at offset 280.
    for (int i = 7; i >= 0; --i) header_length = (header_length << 8) | bytes[i];
    // Subtracting from the file size cannot wrap, as at least 8 bytes are known to exist; adding 8
    // to a huge length could.
    if (header_length > tensors.map_size_ - 8) return std::unexpected("header length runs past the end of the file");
    tensors.data_offset_ = 8 + static_cast<std::size_t>(header_length);
    // With exceptions off, a parse error yields a discarded value, which the object test below
    // rejects too.
    const auto header =
        json::parse(std::string_view(reinterpret_cast<const char*>(bytes + 8), static_cast<std::size_t>(header_length)),
                    nullptr, false);
    if (!header.is_object()) return std::unexpected("the header is not a JSON object");
    const std::size_t data_size = tensors.map_size_ - tensors.data_offset_;
    for (auto it = header.begin(); it != header.end(); ++it) {
        if (it.key() == "__metadata__") continue;
        const auto& info_json = it.value();
        Entry entry;
        try {
            entry.dtype = info_json.at("dtype").get<std::string>();
            entry.shape = info_json.at("shape").get<std::vector<std::int64_t>>();
            const auto offsets = info_json.at("data_offsets").get<std::vector<std::size_t>>();
            if (offsets.size() != 2) throw std::runtime_error("data_offsets must hold two numbers");
            entry.begin = offsets[0];
            entry.end = offsets[1];
        } catch (const std::exception& e) {
            return std::unexpected(fmt::format("tensor {}: {}", it.key(), e.what()));
        }
        // Offsets count from the end of the header. An ordered range keeps the subtraction in get
        // from wrapping; equal ends are allowed and mean no data.
        if (entry.begin > entry.end || entry.end > data_size) {
            return std::unexpected(fmt::format("tensor {} lies outside the file", it.key()));
        }
        tensors.entries_.emplace(it.key(), std::move(entry));
    }
    return tensors;
}

bool SafeTensors::contains(std::string_view name) const { return entries_.find(name) != entries_.end(); }

std::expected<TensorView, std::string> SafeTensors::get(std::string_view name,
                                                        const std::vector<std::int64_t>& shape) const {
    const auto it = entries_.find(name);
    if (it == entries_.end()) return std::unexpected(fmt::format("cannot find tensor {}", name));
    const Entry& entry = it->second;
    if (entry.dtype != "F32") return std::unexpected(fmt::format("tensor {} is {}, not F32", name, entry.dtype));
    TensorView view;
    view.shape = entry.shape;
    if (!shape.empty() && shape != entry.shape) {
        return std::unexpected(fmt::format("tensor {} has shape {}, expected {}", name, fmt::join(entry.shape, "x"),
                                           fmt::join(shape, "x")));
    }
    // Four bytes per float: shape 2x3 needs a range of exactly 24 bytes. This keeps readers that
    // trust the shape inside the range.
    if (view.elements() * 4 != entry.end - entry.begin) {
        return std::unexpected(fmt::format("tensor {}: its bytes do not match its shape", name));
    }
    const auto* start = static_cast<const unsigned char*>(map_) + data_offset_ + entry.begin;
    // The mapping starts on a page boundary, so alignment depends on the offsets: a 270-byte
    // header puts the data at 278, two past a multiple of 4, and a tensor at begin 0 must be
    // copied.
    if (reinterpret_cast<std::uintptr_t>(start) % alignof(float) == 0) {
        view.data = reinterpret_cast<const float*>(start);
    } else {
        auto copy = std::make_unique<float[]>(view.elements());
        std::memcpy(copy.get(), start, view.elements() * 4);
        view.data = copy.get();
        // Growth of the vector moves the owning pointers but not the arrays, so earlier views keep
        // their addresses.
        copies_.push_back(std::move(copy));
    }
    return view;
}

}  // namespace tolvan::index::detail
