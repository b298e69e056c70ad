// SPDX-License-Identifier: MIT
#include "computer/platform/gnome/gnome_cast_stream.h"

#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <mutex>

namespace computer::gnome {

namespace {

// pw_init once per process; it may be called again, but never concurrently.
void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

void onCoreError(void* data, uint32_t id, int, int, const char*) {
  // The core object itself failing means the daemon connection is gone.
  if (id == PW_ID_CORE) *static_cast<bool*>(data) = true;
}

const pw_core_events CORE_EVENTS = [] {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.error = onCoreError;
  return events;
}();

int noop(spa_loop*, bool, uint32_t, const void*, size_t, void*) { return 0; }

}  // namespace

CastLink::CastLink() {
  initOnce();
  loop_ = pw_thread_loop_new("kestrovan-cast", nullptr);
  if (!loop_) return;
  context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
  if (!context_ || pw_thread_loop_start(loop_) < 0) return;
  pw_thread_loop_lock(loop_);
  core_ = pw_context_connect(context_, nullptr, 0);
  if (core_) pw_core_add_listener(core_, &coreHook_, &CORE_EVENTS, &failed_);
  pw_thread_loop_unlock(loop_);
}

CastLink::~CastLink() {
  if (loop_) {
    pw_thread_loop_lock(loop_);
    streams_.clear();
    if (core_) {
      spa_hook_remove(&coreHook_);
      pw_core_disconnect(core_);
    }
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
  }
  if (context_) pw_context_destroy(context_);
  if (loop_) pw_thread_loop_destroy(loop_);
}

bool CastLink::ok() const {
  if (!core_) return false;
  pw_thread_loop_lock(loop_);
  bool failed = failed_;
  pw_thread_loop_unlock(loop_);
  return !failed;
}

CastStream* CastLink::consume(uint32_t node) {
  if (!core_) return nullptr;
  pw_thread_loop_lock(loop_);
  auto stream = std::make_unique<CastStream>(*this, node);
  CastStream* made = stream->connected() ? stream.get() : nullptr;
  if (made) streams_.push_back(std::move(stream));
  else stream.reset();
  pw_thread_loop_unlock(loop_);
  return made;
}

void CastLink::settle() {
  if (!loop_) return;
  // Buffers are first taken on the data loop, which then hands the processing to the
  // thread loop: a blocking no-op on each, in that order, passes everything queued. A
  // blocking call into a thread loop is made holding its lock, which the loop's hooks
  // release while waiting.
  pw_data_loop* data = pw_context_get_data_loop(context_);
  if (data && pw_data_loop_get_thread(data))
    pw_loop_invoke(pw_data_loop_get_loop(data), noop, 0, nullptr, 0, true, nullptr);
  pw_thread_loop_lock(loop_);
  pw_loop_invoke(pw_thread_loop_get_loop(loop_), noop, 0, nullptr, 0, true, nullptr);
  pw_thread_loop_unlock(loop_);
}

CastStream::CastStream(CastLink& link, uint32_t node) : link_(link) {
  static const pw_stream_events HANDLERS = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.param_changed = CastStream::onParamChanged;
    e.state_changed = CastStream::onStateChanged;
    e.process = CastStream::onProcess;
    return e;
  }();
  pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                           "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr);
  stream_ = pw_stream_new(link.core_, "kestrovan-capture", props);
  if (!stream_) return;
  pw_stream_add_listener(stream_, &hook_, &HANDLERS, this);

  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
  spa_pod_frame object, choice;
  spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
  spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
  spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
  spa_pod_builder_id(&b, castFormats().front());  // the default
  for (uint32_t format : castFormats()) spa_pod_builder_id(&b, format);
  spa_pod_builder_pop(&b, &choice);
  spa_rectangle size{1920, 1080}, minSize{1, 1}, maxSize{16384, 16384};
  spa_fraction rate{60, 1}, minRate{0, 1}, maxRate{1000, 1};
  spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_size,
                      SPA_POD_CHOICE_RANGE_Rectangle(&size, &minSize, &maxSize),
                      SPA_FORMAT_VIDEO_framerate,
                      SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate), 0);
  const spa_pod* params[] = {static_cast<spa_pod*>(spa_pod_builder_pop(&b, &object))};
  if (pw_stream_connect(stream_, PW_DIRECTION_INPUT, node,
                        pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                        params, 1) < 0) {
    spa_hook_remove(&hook_);
    pw_stream_destroy(stream_);
    stream_ = nullptr;
  }
}

CastStream::~CastStream() {
  if (!stream_) return;
  spa_hook_remove(&hook_);
  pw_stream_disconnect(stream_);
  pw_stream_destroy(stream_);
}

void CastStream::onParamChanged(void* data, uint32_t id, const spa_pod* param) {
  auto* self = static_cast<CastStream*>(data);
  if (!param || id != SPA_PARAM_Format) return;
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) return;
  self->format_ = info.format;
  self->width_ = info.size.width;
  self->height_ = info.size.height;

  // Buffers in memory this process can map (no GPU buffers), with the header (for the
  // corrupted flag) and the crop region of each frame.
  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
  const spa_pod* params[3];
  params[0] = static_cast<spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
  params[1] = static_cast<spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
      SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
  params[2] = static_cast<spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
      SPA_POD_Id(SPA_META_VideoCrop), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
  pw_stream_update_params(self->stream_, params, 3);
}

void CastStream::onStateChanged(void* data, pw_stream_state, pw_stream_state state,
                                const char*) {
  if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
    static_cast<CastStream*>(data)->fail();
}

void CastStream::fail() {
  std::lock_guard lock(mutex_);
  failed_ = true;
  arrived_.notify_all();
}

void CastStream::onProcess(void* data) {
  auto* self = static_cast<CastStream*>(data);
  // Only the newest buffer matters: older ones go straight back.
  pw_buffer* newest = nullptr;
  while (pw_buffer* b = pw_stream_dequeue_buffer(self->stream_)) {
    if (newest) pw_stream_queue_buffer(self->stream_, newest);
    newest = b;
  }
  if (!newest) return;
  self->take(newest);
  pw_stream_queue_buffer(self->stream_, newest);
}

void CastStream::take(pw_buffer* buffer) {
  spa_buffer* b = buffer->buffer;
  if (b->n_datas < 1) return;
  auto* header = static_cast<spa_meta_header*>(
      spa_buffer_find_meta_data(b, SPA_META_Header, sizeof(spa_meta_header)));
  if (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) return;
  const spa_data& d = b->datas[0];
  if (!d.data || !d.chunk || d.chunk->size == 0 || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED))
    return;
  if (uint64_t(d.chunk->offset) + d.chunk->size > d.maxsize) return;
  Region crop;
  auto* region = static_cast<spa_meta_region*>(
      spa_buffer_find_meta_data(b, SPA_META_VideoCrop, sizeof(spa_meta_region)));
  if (region && spa_meta_region_is_valid(region))
    crop = {region->region.position.x, region->region.position.y, region->region.size.width,
            region->region.size.height};
  const size_t stride = d.chunk->stride > 0 ? size_t(d.chunk->stride) : size_t(width_) * 4;

  std::shared_ptr<Frame> frame;
  {
    std::lock_guard lock(mutex_);
    frame = std::move(spare_);
  }
  // A spare still shown to the core by an earlier capture is not written over.
  if (!frame || frame.use_count() > 1) frame = std::make_shared<Frame>();
  if (!copyFrame(static_cast<const uint8_t*>(d.data) + d.chunk->offset, d.chunk->size, stride,
                 width_, height_, format_, crop, *frame))
    return;
  std::lock_guard lock(mutex_);
  if (kept_ && kept_.use_count() == 1) spare_ = std::const_pointer_cast<Frame>(kept_);
  kept_ = std::move(frame);
  ++frames_;
  arrived_.notify_all();
}

std::shared_ptr<const Frame> CastStream::newest(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, timeout, [&] { return failed_ || frames_ > 0; });
  if (failed_) return nullptr;
  return kept_;
}

bool CastStream::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

uint64_t CastStream::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

}  // namespace computer::gnome
