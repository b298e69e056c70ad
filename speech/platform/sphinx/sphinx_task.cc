// Recognition requests and tasks on Linux. A request is a queue of copied audio; a task
// is one worker thread that drives the model's decoder over that queue and hands its
// results to the main queue. The decoder is touched only by that worker.
#include <pocketsphinx.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "speech/platform/platform.h"
#include "speech/platform/sphinx/sphinx_model.h"
#include "speech/platform/sphinx/sphinx_text.h"

namespace speech::platform {
namespace {

// The rate the acoustic models are trained at.
constexpr double kModelRate = 16000;

}  // namespace

struct RecognitionRequest {
  bool reportPartialResults = true;
  std::mutex mutex;
  std::condition_variable changed;         // audio came, the audio ended, or a cancel
  std::deque<std::vector<int16_t>> queue;  // 16 kHz mono, in arrival order
  bool ended = false;
};

struct RecognitionTask {
  std::shared_ptr<Recognizer> recognizer;
  std::shared_ptr<RecognitionRequest> request;
  ResultHandler handler;       // called on the main queue only
  std::atomic<bool> cancelled = false;
};

namespace {

// 16 kHz mono as the decoder wants it. Captured audio normally already is, and then
// passes unchanged; other formats are mixed down and linearly resampled.
std::vector<int16_t> modelAudio(const AudioBuffer& buffer) {
  const size_t channels = buffer.format.channels ? buffer.format.channels : 1;
  std::vector<int16_t> mono(buffer.frames);
  for (size_t frame = 0; frame < buffer.frames; ++frame) {
    long sum = 0;
    for (size_t channel = 0; channel < channels; ++channel)
      sum += buffer.samples[frame * channels + channel];
    mono[frame] = static_cast<int16_t>(sum / static_cast<long>(channels));
  }
  const double rate = buffer.format.sampleRate;
  if (rate <= 0 || rate == kModelRate || mono.empty()) return mono;
  const size_t frames = static_cast<size_t>(std::llround(mono.size() * kModelRate / rate));
  std::vector<int16_t> resampled(frames);
  for (size_t i = 0; i < frames; ++i) {
    double at = i * rate / kModelRate;
    size_t left = std::min(static_cast<size_t>(at), mono.size() - 1);
    size_t right = std::min(left + 1, mono.size() - 1);
    double weight = at - left;
    resampled[i] = static_cast<int16_t>(std::lround(mono[left] * (1 - weight) + mono[right] * weight));
  }
  return resampled;
}

std::string hypothesisText(ps_decoder_t* decoder) {
  const char* hypothesis = ps_get_hyp(decoder, nullptr);
  return hypothesis ? formatHypothesis(hypothesis) : std::string();
}

void deliver(const std::shared_ptr<RecognitionTask>& task, std::optional<RecognitionResult> result,
             std::optional<RecognitionError> error) {
  if (task->cancelled) return;
  mainQueueAsync([task, result = std::move(result), error = std::move(error)] {
    // A cancel may have come between queuing and running.
    if (!task->cancelled) task->handler(result, error);
  });
}

// Waits for queued audio, the end of the audio or a cancel; takes up to half a second
// of what is queued, so that a worker catching up (after loading the model) still shows
// the words step by step. `ended`: the audio has ended and nothing is left after this.
std::vector<std::vector<int16_t>> nextAudio(RecognitionTask& task, bool& ended) {
  constexpr size_t kMostBuffers = 8;
  RecognitionRequest& request = *task.request;
  std::unique_lock lock(request.mutex);
  request.changed.wait(lock, [&] {
    return !request.queue.empty() || request.ended || task.cancelled;
  });
  std::vector<std::vector<int16_t>> taken;
  while (!request.queue.empty() && taken.size() < kMostBuffers) {
    taken.push_back(std::move(request.queue.front()));
    request.queue.pop_front();
  }
  ended = request.ended && request.queue.empty();
  return taken;
}

// The worker: one run of the decoder. A pause in the speech ends one decoder utterance
// and the next words start another, so the end of the audio only has to finish the last
// stretch of speech; the text of the run is the words of all its utterances.
void decode(std::shared_ptr<RecognitionTask> task) {
  const SphinxModel& model = task->recognizer->model;
  ps_decoder_t* decoder = acquireDecoder(model, [&] { return task->cancelled.load(); });
  if (!decoder) {
    deliver(task, std::nullopt,
            RecognitionError{"The speech model for " + task->recognizer->localeId +
                             " could not be loaded."});
    return;
  }
  ps_start_utt(decoder);
  std::string done;   // words of the utterances already ended
  std::string shown;  // the text of the last partial result
  bool inSpeech = false;
  bool ended = false;
  while (!task->cancelled) {
    auto audio = nextAudio(*task, ended);
    for (const auto& samples : audio) {
      if (task->cancelled) break;
      ps_process_raw(decoder, samples.data(), samples.size(), FALSE, FALSE);
      if (ps_get_in_speech(decoder)) {
        inSpeech = true;
      } else if (inSpeech) {
        inSpeech = false;
        ps_end_utt(decoder);
        done = joinText(done, hypothesisText(decoder));
        ps_start_utt(decoder);
      }
    }
    if (task->cancelled) break;
    if (ended) {
      ps_end_utt(decoder);
      std::string text = joinText(done, hypothesisText(decoder));
      releaseDecoder(model, decoder);
      deliver(task, RecognitionResult{text, true}, std::nullopt);
      return;
    }
    if (task->request->reportPartialResults) {
      std::string text = joinText(done, hypothesisText(decoder));
      if (!text.empty() && text != shown) {
        shown = text;
        deliver(task, RecognitionResult{text, false}, std::nullopt);
      }
    }
  }
  ps_end_utt(decoder);  // the decoder takes the next run from a clean state
  releaseDecoder(model, decoder);
}

}  // namespace

std::shared_ptr<RecognitionRequest> makeRecognitionRequest(bool reportPartialResults,
                                                           bool /*requireOnDevice: always*/) {
  auto request = std::make_shared<RecognitionRequest>();
  request->reportPartialResults = reportPartialResults;
  return request;
}

void appendAudio(RecognitionRequest& request, const AudioBuffer& buffer) {
  if (!buffer.samples || buffer.frames == 0) return;
  auto samples = modelAudio(buffer);
  std::lock_guard lock(request.mutex);
  if (request.ended) return;
  request.queue.push_back(std::move(samples));
  request.changed.notify_one();
}

void endAudio(RecognitionRequest& request) {
  std::lock_guard lock(request.mutex);
  request.ended = true;
  request.changed.notify_one();
}

std::shared_ptr<RecognitionTask> startRecognitionTask(
    const std::shared_ptr<Recognizer>& recognizer,
    const std::shared_ptr<RecognitionRequest>& request, ResultHandler handler) {
  auto task = std::make_shared<RecognitionTask>();
  task->recognizer = recognizer;
  task->request = request;
  task->handler = std::move(handler);
  if (!recognizer || !request) {
    deliver(task, std::nullopt, RecognitionError{"There is no speech recognizer for this request."});
    return task;
  }
  // Detached: a cancel must not wait for a model that is still loading. The worker owns
  // a reference to the task and ends soon after a cancel.
  std::thread(decode, task).detach();
  return task;
}

void cancelTask(RecognitionTask& task) {
  task.cancelled = true;
  if (!task.request) return;
  std::lock_guard lock(task.request->mutex);
  task.request->changed.notify_all();
}

}  // namespace speech::platform
