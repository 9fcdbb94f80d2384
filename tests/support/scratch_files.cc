/*
 * ScratchDir makes a fresh directory under the system temporary directory, trying up to 100 random
 * names, and makes it the current directory until it is destroyed. The destructor then moves back
 * to the old current directory and removes the whole tree, ignoring errors. read_bytes and
 * write_bytes open files in binary mode, so bytes such as CR and LF pass through unchanged.
 */
#include "support/scratch_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

ScratchDir::ScratchDir() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device random;
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const std::filesystem::path candidate = base / ("prefgen-test-" + std::to_string(random()));
    // create_directory returns false when the name already exists, so the loop tries another name.
    if (std::filesystem::create_directory(candidate)) path_ = candidate.string();
  }
  if (path_.empty()) throw std::runtime_error("cannot create a scratch directory");
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The error-code overloads keep the destructor from throwing, and the old directory is made
  // current before the tree is removed.
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void make_dirs(const std::string& path) { std::filesystem::create_directories(path); }
