/*
 * Moves and growth for ByteBuffer, with the storage itself coming from grow_storage and
 * release_storage. A caller asks prepare() for room, writes into it, then commits the count
 * written. Once growth fails, the buffer stays failed and prepare() keeps returning null.
 */
#include "pathlib/byte_buffer.h"

#include <utility>

ByteBuffer::~ByteBuffer() { release_storage(data_, capacity_); }

// The source is left empty and unfailed, so its destructor releases nothing.
ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      failed_(std::exchange(other.failed_, false)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    release_storage(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    failed_ = std::exchange(other.failed_, false);
  }
  return *this;
}

char* ByteBuffer::prepare(std::size_t count) {
  if (failed_) return nullptr;
  if (count <= capacity_ - size_) return data_ + size_;

  // Doubling keeps the number of regrowths logarithmic in the file size.
  const std::size_t kMinimum = 2 * 1024 * 1024;
  // Requests are capped so size_ + count stays at most a quarter of the address range. capacity_
  // is below that whenever growth is needed, so doubling it cannot overflow.
  const std::size_t kLimit = static_cast<std::size_t>(-1) / 4;
  if (count > kLimit - size_) {
    failed_ = true;
    return nullptr;
  }
  // Example: a 4 MiB capacity holding 3 MiB and asked for 2 MiB more grows to 8 MiB. A first
  // request of 10 bytes gets the 2 MiB minimum.
  std::size_t capacity = capacity_ * 2;
  if (capacity < size_ + count) capacity = size_ + count;
  if (capacity < kMinimum) capacity = kMinimum;
  data_ = grow_storage(data_, size_, capacity_, capacity);
  // grow_storage has already released the old storage, so size and capacity are zeroed to match
  // the null data, and later releases free nothing.
  if (!data_) {
    failed_ = true;
    size_ = capacity_ = 0;
    return nullptr;
  }
  capacity_ = capacity;
  return data_ + size_;
}
