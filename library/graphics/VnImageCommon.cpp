// What the built-in decoders share: the byte view of the image stream, the
// size limits and the pixel block allocation.
#include <cstring>

#include "core/VnMemory.h"
#include "graphics/VnImageDecode.h"

// Gives the decoders one contiguous byte view of a stream, a size check and zeroed pixel memory. A
// memory stream is recognised by its Read function and lent without a copy; any other stream is
// copied from its current position to its end. A successful open is paired with CloseImageBytes,
// which frees just the copy.
int OpenImageBytes(const StreamFunctions* functions, uintptr_t stream, ImageBytes* bytes) {
  *bytes = ImageBytes{};
  if (functions == nullptr || stream == 0) return -1;
  // LoadBaseImage decodes over a memory stream: look at its block directly.
  if (functions->Read == GetMemoryStreamFunctions()->Read) {
    const MemoryStream* memory = reinterpret_cast<const MemoryStream*>(stream);
    if (memory->data == nullptr || memory->size <= 0) return -1;
    bytes->data = static_cast<const uint8_t*>(memory->data);
    bytes->size = static_cast<size_t>(memory->size);
    return 0;
  }
  const int64_t start = functions->Tell(stream);
  functions->Seek(stream, 0, VN_SEEK_END);
  const int64_t length = functions->Tell(stream) - start;
  functions->Seek(stream, start, VN_SEEK_SET);
  if (length <= 0) return -1;
  uint8_t* block = static_cast<uint8_t*>(VN_ALLOC(static_cast<size_t>(length)));
  if (block == nullptr) return -1;
  size_t done = 0;
  while (done < static_cast<size_t>(length)) {
    const size_t got = functions->Read(block + done, 1, static_cast<size_t>(length) - done, stream);
    if (got == 0) break;
    done += got;
  }
  // A short read fails the open. The block is freed here because bytes->owned is not set yet.
  if (done != static_cast<size_t>(length)) {
    VN_FREE(block);
    return -1;
  }
  bytes->data = block;
  bytes->size = done;
  bytes->owned = block;
  return 0;
}

void CloseImageBytes(ImageBytes* bytes) {
  if (bytes->owned != nullptr) VN_FREE(bytes->owned);
  *bytes = ImageBytes{};
}

int CheckImageSize(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) return -1;
  // 16384 x 16384 just passes; 32768 x 8193 fails although both sides are allowed.
  return width * height > kMaxImagePixels ? -1 : 0;
}

// Zero becomes one byte, so null means failure alone.
void* AllocImagePixels(size_t bytes) { return VN_ALLOC_ZERO(bytes == 0 ? 1 : bytes); }
