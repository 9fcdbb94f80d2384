#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>

#include "pathlib/byte_buffer.h"

class Filename;

/// An input stream over one regular file, opened by Filename::open_read().
/// It delivers the bytes as stored, through a buffer of its own.
class InputFile : public std::istream {
 public:
  /// Reads `buffer_size` bytes from the system at a time.
  explicit InputFile(std::size_t buffer_size = 8192);
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool is_open() const { return buffer_.is_open(); }
  /// Closes the file; the stream delivers nothing more.
  void close() { buffer_.close(); }
  /// The size the open file has now, in bytes; 0 when it is not open or the
  /// system does not say.
  std::uint64_t stored_size() const { return buffer_.stored_size(); }

 private:
  friend class Filename;

  class Buffer : public std::streambuf {
   public:
    explicit Buffer(std::size_t size) : size_(size) {}
    ~Buffer() override { close(); }

    /// Opens `path` when it names a regular file. Never waits: what is not
    /// a regular file (a FIFO, a device, a socket, a directory) is closed
    /// again at once, unread. True when the file is open.
    bool open(const std::string& path);
    void close();
    bool is_open() const { return handle_ != kNoHandle; }
    std::uint64_t stored_size() const;

   protected:
    int_type underflow() override;
    std::streamsize xsgetn(char* into, std::streamsize count) override;

   private:
    static constexpr std::intptr_t kNoHandle = -1;

    /// Reads up to `count` bytes into `into`; 0 at the end of the file and
    /// on an error.
    std::size_t read_some(char* into, std::size_t count);

    std::size_t size_;
    std::unique_ptr<char[]> storage_;
    /// The system's file descriptor or handle.
    std::intptr_t handle_ = kNoHandle;
  };

  /// Opens the file at `path`; see Buffer::open().
  bool open(const std::string& path);

  Buffer buffer_;
};

/// The whole content of the file `name`, as stored; empty when the file
/// cannot be opened (see Filename::open_read()) or does not fit in memory.
ByteBuffer read_whole_file(const Filename& name);
