#include "pathlib/input_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "pathlib/filename.h"

InputFile::InputFile(std::size_t buffer_size)
    : std::istream(nullptr), buffer_(buffer_size == 0 ? 1 : buffer_size) {
  rdbuf(&buffer_);
}

InputFile::~InputFile() = default;

bool InputFile::open(const std::string& path) {
  buffer_.close();
  clear();
  if (buffer_.open(path)) return true;
  setstate(std::ios::failbit);
  return false;
}

InputFile::Buffer::int_type InputFile::Buffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (!is_open()) return traits_type::eof();
  // Allocated on first read, so that a file that cannot be opened costs none.
  if (!storage_) storage_.reset(new char[size_]);
  const std::size_t got = read_some(storage_.get(), size_);
  if (got == 0) return traits_type::eof();
  setg(storage_.get(), storage_.get(), storage_.get() + got);
  return traits_type::to_int_type(*gptr());
}

std::streamsize InputFile::Buffer::xsgetn(char* into, std::streamsize count) {
  std::streamsize done = 0;
  while (done < count) {
    const std::streamsize buffered = egptr() - gptr();
    if (buffered > 0) {
      const std::streamsize taken = std::min(buffered, count - done);
      std::memcpy(into + done, gptr(), static_cast<std::size_t>(taken));
      setg(eback(), gptr() + taken, egptr());
      done += taken;
      continue;
    }
    const std::size_t wanted = static_cast<std::size_t>(count - done);
    if (wanted >= size_ && is_open()) {
      // A read as large as the buffer goes straight to its destination.
      const std::size_t got = read_some(into + done, wanted);
      if (got == 0) break;
      done += static_cast<std::streamsize>(got);
      continue;
    }
    if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
  }
  return done;
}

ByteBuffer read_whole_file(const Filename& name) {
  InputFile in;
  ByteBuffer content;
  if (!name.open_read(in)) return content;
  // Room for the file as it is now and a byte more: the bytes go from the
  // system straight into place, and the read that finds the end needs no
  // more room. A file that grew since is still read to its end.
  const std::uint64_t size = in.stored_size();
  if (size >= std::numeric_limits<std::size_t>::max() / 4) return content;
  std::size_t wanted = static_cast<std::size_t>(size) + 1;
  for (;;) {
    char* room = content.prepare(wanted);
    if (!room) return ByteBuffer();
    in.read(room, static_cast<std::streamsize>(wanted));
    const std::size_t delivered = static_cast<std::size_t>(in.gcount());
    content.commit(delivered);
    // A read stops short only at the end of the file.
    if (delivered < wanted) break;
    wanted = 64 * 1024;
  }
  return content;
}
