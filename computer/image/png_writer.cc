#include "computer/image/png_writer.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <optional>

#include "computer/image/parallel.h"
#include "computer/image/screen_deflate.h"

namespace computer {

namespace {

// The bands are compressed by the screen-content coder (screen_deflate.h), chosen by
// the PNG encoder benchmark (bench/) over libdeflate and zlib: faster than either on the
// busy desktop and on photo-like pictures, and smaller than the common screenshot
// tools' files. Every band ends on a byte boundary; the last one ends the stream.

// Bands per thread, taken in turn: enough to even out the threads' ends, few enough
// that each band's fresh start (nothing to refer back to) costs nothing visible in the
// file's size.
constexpr int64_t BANDS_PER_THREAD = 2;

// A band has at least this many filtered bytes: each one sets up a coder of its own.
constexpr size_t MIN_BAND_BYTES = 256 * 1024;

// An IDAT chunk holds at most 2^31 - 1 bytes; pieces are cut well below that.
constexpr size_t MAX_CHUNK = size_t(1) << 30;

// One band of rows and its compressed form.
struct Band {
  int64_t firstRow = 0;
  int64_t endRow = 0;
  bool last = false;
  DeflatedRows deflated;
};

void putBig32(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                      uint8_t(value)};
  out.insert(out.end(), bytes, bytes + 4);
}

// Appends one chunk of `type` over `size` bytes of `data`.
void putChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size) {
  putBig32(out, uint32_t(size));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size) out.insert(out.end(), data, data + size);
  // libdeflate's CRC-32 runs at twice zlib's speed here (0.05 against 0.11 ms for a
  // 4K capture's data).
  putBig32(out, libdeflate_crc32(0, out.data() + start, size + 4));
}

// Appends `size` bytes as IDAT chunks of at most MAX_CHUNK bytes.
void putData(std::vector<uint8_t>& out, const uint8_t* data, size_t size) {
  while (size > 0) {
    size_t piece = std::min(size, MAX_CHUNK);
    putChunk(out, "IDAT", data, piece);
    data += piece;
    size -= piece;
  }
}


// Bands of rows of equal share, from the top; the last ends the stream. A picture too
// small to split, or a machine with one core, is one band.
std::vector<Band> bandsOf(const Image& image) {
  const int64_t jobs = int64_t(parallelJobs());
  const size_t filteredRow = size_t(image.width) * 3 + 1;
  const int64_t minBandRows = int64_t(std::max<size_t>(1, MIN_BAND_BYTES / filteredRow));
  int64_t count = 1;
  if (jobs > 1) count = std::clamp<int64_t>(image.height / minBandRows, 1, BANDS_PER_THREAD * jobs);
  std::vector<Band> bands(static_cast<size_t>(count));
  for (int64_t k = 0; k < count; ++k) {
    bands[k].firstRow = image.height * k / count;
    bands[k].endRow = image.height * (k + 1) / count;
  }
  bands.back().last = true;
  return bands;
}

// The PNG file of `image` from its compressed bands (all compressed); the bands'
// output is released as it is copied.
std::vector<uint8_t> joinBands(const Image& image, std::vector<Band>& bands) {
  // The bands joined make one zlib stream: header, deflate blocks, Adler-32 of it all.
  uLong adler = bands[0].deflated.adler;  // combined below with zlib
  size_t deflatedSize = 0;
  for (size_t k = 0; k < bands.size(); ++k) {
    const DeflatedRows& band = bands[k].deflated;
    if (k > 0) adler = adler32_combine64(adler, band.adler, z_off64_t(band.filteredSize));
    deflatedSize += band.size;
  }

  std::vector<uint8_t> png;
  png.reserve(8 + 25 + 12 + 2 + 4 + deflatedSize + 12 * (bands.size() + 2 + deflatedSize / MAX_CHUNK) + 12);
  static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png.insert(png.end(), SIGNATURE, SIGNATURE + 8);

  uint8_t header[13] = {};
  for (int i = 0; i < 4; ++i) {
    header[i] = uint8_t(uint32_t(image.width) >> (24 - 8 * i));
    header[4 + i] = uint8_t(uint32_t(image.height) >> (24 - 8 * i));
  }
  header[8] = 8;  // bits per sample
  header[9] = 2;  // colour type: RGB
  putChunk(png, "IHDR", header, sizeof header);

  static const uint8_t ZLIB_HEADER[2] = {0x78, 0x01};  // deflate, 32 KiB window
  putData(png, ZLIB_HEADER, 2);
  for (Band& band : bands) {
    putData(png, band.deflated.bytes.get(), band.deflated.size);
    band.deflated.bytes.reset();
  }
  uint8_t trailer[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8),
                        uint8_t(adler)};
  putData(png, trailer, 4);
  putChunk(png, "IEND", nullptr, 0);
  return png;
}

// One picture of a writePNGs call and what became of it.
struct Work {
  const Image* image = nullptr;
  std::optional<Image> made;  // the picture its job made, when it had to
  std::vector<Band> bands;
  std::atomic<bool> failed{false};
};

}  // namespace

std::vector<std::optional<std::vector<uint8_t>>> writePNGs(
    const std::vector<PictureToWrite>& pictures, const RowMaking& making) {
  std::vector<std::optional<std::vector<uint8_t>>> files(pictures.size());
  std::vector<Work> works(pictures.size());
  // The jobs: first the pictures still to be made, each made and compressed whole by
  // one job (the longest jobs go first), then every other picture's bands in order,
  // those whose rows are being made each just after the job that makes its last row.
  struct Job {
    Work* work;    // null: job `making` of the row-making jobs
    Band* band;    // null: make the picture, then compress it
    const PictureToWrite* picture;
    size_t making = 0;
  };
  std::vector<Job> jobs;
  for (size_t k = 0; k < pictures.size(); ++k)
    if (pictures[k].make) jobs.push_back({&works[k], nullptr, &pictures[k]});
  // Bands to hand out after each row-making job, and the others.
  std::vector<std::vector<Job>> after(making.jobs);
  std::vector<Job> others;
  for (size_t k = 0; k < pictures.size(); ++k) {
    if (pictures[k].make) continue;
    const Image* image = pictures[k].image;
    works[k].image = image;
    if (!image || image->width < 1 || image->height < 1 || !image->pixels) {
      works[k].failed = true;
      continue;
    }
    works[k].bands = bandsOf(*image);
    for (Band& band : works[k].bands) {
      Job job{&works[k], &band, &pictures[k]};
      if (making.jobs && image->waitForRows) {
        // One job later than the one it waits for: that one has most likely ended by
        // the time a thread is free to take this band.
        size_t last = std::min(making.jobMaking(k, band.endRow) + 1, making.jobs - 1);
        after[last].push_back(job);
      } else {
        others.push_back(job);
      }
    }
  }
  for (size_t j = 0; j < making.jobs; ++j) {
    jobs.push_back({nullptr, nullptr, nullptr, j});
    jobs.insert(jobs.end(), after[j].begin(), after[j].end());
  }
  jobs.insert(jobs.end(), others.begin(), others.end());

  // A band whose memory cannot be had fails its own picture only.
  runJobs(jobs.size(), [&](size_t index) {
    const Job& job = jobs[index];
    Work* work = job.work;
    if (!work) return making.run(job.making);
    if (work->failed) return;
    try {
      if (job.band) {
        job.band->deflated =
            deflateScreenRows(*work->image, job.band->firstRow, job.band->endRow, job.band->last);
        return;
      }
      work->made = job.picture->make();
      if (!work->made || work->made->width < 1 || work->made->height < 1 || !work->made->pixels) {
        work->failed = true;
        return;
      }
      work->image = &*work->made;
      work->bands.resize(1);
      work->bands[0].endRow = work->made->height;
      work->bands[0].last = true;
      work->bands[0].deflated = deflateScreenRows(*work->image, 0, work->made->height, true);
    } catch (...) {
      work->failed = true;
    }
  });
  for (size_t k = 0; k < works.size(); ++k) {
    // Rows that could not be made or read leave the compressed bands worthless.
    if (works[k].failed || !rowsIn(*works[k].image, works[k].image->height)) continue;
    try {
      files[k] = joinBands(*works[k].image, works[k].bands);
    } catch (const std::bad_alloc&) {
    }
    works[k].bands.clear();
    works[k].made.reset();
  }
  return files;
}

std::vector<std::optional<std::vector<uint8_t>>> writePNGs(
    const std::vector<const Image*>& images) {
  std::vector<PictureToWrite> pictures(images.size());
  for (size_t k = 0; k < images.size(); ++k) pictures[k].image = images[k];
  return writePNGs(pictures);
}

std::optional<std::vector<uint8_t>> writePNG(const Image& image) {
  return std::move(writePNGs({&image})[0]);
}

}  // namespace computer
