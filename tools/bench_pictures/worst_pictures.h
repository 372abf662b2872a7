// Pictures built to cost their decoder the most for their bytes, written by hand: what a hostile
// carousel picture or skin entry could hold.
#pragma once

#include <cstddef>
#include <string>

namespace bench_pictures {

// A progressive JPEG of one grey or three full-resolution colour components: a DC scan and a first AC
// scan of each component, then AC scans that refine all 63 coefficients of every block, a few bytes
// each (one end-of-band run covers up to 32767 blocks, and the decoder still visits every coefficient
// of each), up to `scans` scans in all. With `restart_every_block`, every scan has a restart marker
// after each block instead: three bytes a block.
std::string CostlyScansJpeg(int width, int height, int components, int scans, bool restart_every_block = false);

// An 8-bit RGBA PNG of a gradient with noise in its low bits, as a photograph compresses.
std::string PhotoLikePng(int width, int height);

// A 1 x 1 PNG with `chunks` compressed text chunks before its image data, each inflating to `inflated`
// bytes.
std::string TextChunksPng(int chunks, size_t inflated);

// A 1 x 1 PNG whose zlib stream goes on with `trailing` zero bytes after its row.
std::string TrailingDataPng(size_t trailing);

// A 1 x 1 PNG of `chunks` chunks, all but three of them empty private chunks before its image data.
std::string ManyChunksPng(size_t chunks);
// A 1 x 1 PNG of `chunks` chunks: its image data a byte an IDAT chunk, then empty IDAT chunks.
std::string TinyImageChunksPng(size_t chunks);

// An 8 x 8 baseline JPEG with `bytes` of `filler` (a segment or a marker, repeated) before its frame.
std::string FilledJpeg(size_t bytes, const std::string& filler);

// An RLE8 bitmap of `bytes` of end-of-line codes.
std::string EndOfLinesBmp(int width, int height, size_t bytes);

// An RLE8 bitmap whose runs write each pixel once, one pixel a run.
std::string PixelRunsBmp(int width, int height);

}  // namespace bench_pictures
