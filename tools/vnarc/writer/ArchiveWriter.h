// The archive writer: builds version-8 "VNA" archives from a directory tree
// (on disk or in memory). It is the inverse of the library's reader: the
// same layout, coding forms, keys and scrambling phases.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Encoders.h"

namespace vnarc {

// How each file's data is stored. Best keeps the smallest of the four forms
// (stored, LZ, Huffman, Huffman over LZ); the forced forms exist so that
// tests can reach every form.
enum class Coding { Best, Stored, Lz, Huffman, LzHuffman };

struct PackOptions {
  bool hasKey = false;
  std::string keyText;     // bytes; only the first 63 count
  bool compress = true;    // file data coded as chosen by `coding`, head block Huffman over LZ
  bool scramble = true;
  int huffmanKB = 255;     // 255: whole data; else KiB coded at each end
  int charCode = 65001;    // code of the names
  Coding coding = Coding::Best;
  bool followLinks = false;  // reading a tree: store what symbolic links point to instead of skipping them
  int threads = 0;           // coding threads; 0: one per processor (the archive is the same for any count)
  // Deeper chains than the encoder's default: on text-like data going from 32
  // to 256 candidates makes the output about a tenth smaller, and where
  // matches are rare the chains are short anyway.
  LzEncodeOptions lz{.chainDepth = 256};
};

// A file or directory; names are UTF-8. Times are Windows file times
// (100 ns since 1601).
struct TreeNode {
  std::string name;
  bool directory = false;
  std::vector<uint8_t> data;
  int64_t creationTime = 0;
  int64_t lastAccessTime = 0;
  int64_t lastWriteTime = 0;
  std::vector<TreeNode> children;
};

// Character codes the header may name.
bool IsArchiveCharCode(int code);

// Reads a directory (regular files and folders; anything else is an error).
// Symbolic links below it are skipped and named in *skippedLinks, or with
// followLinks stored as what they point to; a link back into its own
// ancestry, or a chain of more than kMaxLinksFollowed links on one path, is
// an error.
constexpr int kMaxLinksFollowed = 40;
bool ReadTree(const std::filesystem::path& dir, TreeNode* root, std::string* error, bool followLinks = false,
              std::vector<std::string>* skippedLinks = nullptr);

// The archive image of a tree; false with a message when a name cannot be
// held by the name code or a size does not fit the format.
bool BuildArchive(const TreeNode& root, const PackOptions& options, std::vector<uint8_t>* image, std::string* error);

bool PackDirectory(const std::filesystem::path& dir, const std::filesystem::path& archive, const PackOptions& options,
                   std::string* error, std::vector<std::string>* skippedLinks = nullptr);

// Writes bytes to a file; false with a message.
bool WriteWholeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, std::string* error);

}  // namespace vnarc
