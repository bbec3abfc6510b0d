/*
 * Opens the voice-activity model and scores one window of samples per call. open() builds a
 * single-threaded session and tells the two model variants apart by their number of inputs. run()
 * lays tensors over the caller's buffers, runs the model, writes the new state back into the
 * caller's state buffer and returns the first output value. The recurrent state thus lives with
 * the caller, who must pass the same buffer for successive windows of one stream.
 */
#include "audio/onnx_vad_session.hpp"

#include <algorithm>
#include <array>

namespace briva::audio {
namespace {

constexpr std::int64_t kSpecialisedRate = 16'000;

// Releases the runtime's values when a run ends, however it ends.
struct Values {
  explicit Values(const OnnxApi& runtime_api) : api(runtime_api) {}
  ~Values() {
    for (auto* v : held) api.release_value(v);
  }
  Values(const Values&) = delete;
  Values& operator=(const Values&) = delete;
  const OnnxApi& api;
  // One slot for each value of a run: three inputs and two outputs. They start as null.
  std::array<ort::Value*, 5> held{};
};

// A view into a runtime value, not a copy: data is valid only until that value is released.
struct FloatTensor {
  const float* data = nullptr;
  std::size_t count = 0;
};

Result<FloatTensor> read_float_tensor(const OnnxRuntime& runtime, ort::Value* value, const char* name) {
  const OnnxApi& api = runtime.api();
  if (value == nullptr) return err(std::string("missing output ") + name);
  ort::TensorInfo* info = nullptr;
  // The brackets are needed: name and ": " are both plain C strings, which cannot be added, so the
  // std::string has to be formed first.
  if (auto* status = api.get_tensor_type_and_shape(value, &info)) return err(name + (": " + runtime.take_error(status)));
  int element_type = 0;
  std::size_t count = 0;
  ort::Status* status = api.get_tensor_element_type(info, &element_type);
  if (status == nullptr) status = api.get_tensor_shape_element_count(info, &count);
  // Released before the status is looked at, so the info is freed whether or not the two queries
  // worked.
  api.release_tensor_info(info);
  if (status != nullptr) return err(name + (": " + runtime.take_error(status)));
  if (element_type != ort::kElementFloat) return err(std::string(name) + ": not a float tensor");
  void* data = nullptr;
  // An empty tensor leaves data null with a count of 0, so callers must check count before
  // reading.
  if (count > 0) {
    if (auto* s = api.get_tensor_mutable_data(value, &data)) return err(name + (": " + runtime.take_error(s)));
  }
  return FloatTensor{static_cast<const float*>(data), count};
}

}  // namespace

Result<std::shared_ptr<VadSession>> OnnxVadSession::open(const OnnxRuntime& runtime,
                                                          const std::filesystem::path& model_path) {
  const OnnxApi& api = runtime.api();
  ort::SessionOptions* options = nullptr;
  if (auto* status = api.create_session_options(&options)) {
    return err("onnx session builder: " + runtime.take_error(status));
  }
  // One thread and no spinning: the default pool keeps idle cores busy, and
  // a 32 ms window takes well under a millisecond on one core.
  ort::Status* status = api.set_intra_op_num_threads(options, 1);
  // Each step runs only if the ones before it worked, so status keeps the first error and the
  // options are freed in one place.
  if (status == nullptr) status = api.set_inter_op_num_threads(options, 1);
  if (status == nullptr) status = api.add_session_config_entry(options, "session.intra_op.allow_spinning", "0");
  if (status == nullptr) status = api.add_session_config_entry(options, "session.inter_op.allow_spinning", "0");
  if (status != nullptr) {
    api.release_session_options(options);
    return err("onnx session builder: " + runtime.take_error(status));
  }

  ort::Session* session = nullptr;
  const std::string path = model_path.string();
  status = api.create_session(runtime.env(), path.c_str(), options, &session);
  // The session does not need the options once created, so they are released here for success and
  // failure alike.
  api.release_session_options(options);
  if (status != nullptr) return err("loading silero model from " + path + ": " + runtime.take_error(status));
  std::size_t inputs = 0;
  status = api.session_get_input_count(session, &inputs);
  // Three inputs mean the model takes "sr", two mean it does not. Any other number, say 4, is
  // refused here rather than failing later in run().
  if (status != nullptr || (inputs != 2 && inputs != 3)) {
    const std::string why = status != nullptr ? runtime.take_error(status) : std::to_string(inputs) + " inputs";
    api.release_session(session);
    return err("loading silero model from " + path + ": " + why);
  }
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<VadSession>(new OnnxVadSession(runtime, session, inputs == 3));
}

OnnxVadSession::~OnnxVadSession() { runtime_.api().release_session(session_); }

Result<float> OnnxVadSession::run(std::span<float, kVadWindowSamples> window, std::span<float, kVadStateSize> state,
                                  std::int64_t sample_rate) {
  // Checked before any tensor is made: a two-input model asked for 8,000 Hz returns this error at
  // once.
  if (!takes_rate_ && sample_rate != kSpecialisedRate) {
    return err("the model specialised for 16 kHz cannot run at " + std::to_string(sample_rate) + " Hz");
  }
  const OnnxApi& api = runtime_.api();
  Values values(api);
  // These names refer to the slots in values, so whatever the runtime writes through them is
  // released on every return below.
  ort::Value*& input = values.held[0];
  ort::Value*& state_in = values.held[1];
  ort::Value*& rate = values.held[2];
  ort::Value*& output = values.held[3];
  ort::Value*& state_out = values.held[4];

  static constexpr std::array<std::int64_t, 2> kInputShape{1, static_cast<std::int64_t>(kVadWindowSamples)};
  // 2 × 1 × 128 gives 256 floats, which the state span has to cover.
  static constexpr std::array<std::int64_t, 3> kStateShape{2, 1, 128};
  static constexpr std::array<std::int64_t, 1> kRateShape{1};
  // The rate tensor points at this variable instead of copying it, so it has to outlive the run
  // call.
  std::int64_t rate_value = sample_rate;

  auto fail = [&](ort::Status* status) { return err(runtime_.take_error(status)); };
  if (auto* s = api.create_tensor_with_data(runtime_.cpu_memory(), window.data(), window.size_bytes(), kInputShape.data(),
                                            kInputShape.size(), ort::kElementFloat, &input)) {
    return fail(s);
  }
  if (auto* s = api.create_tensor_with_data(runtime_.cpu_memory(), state.data(), state.size_bytes(), kStateShape.data(),
                                            kStateShape.size(), ort::kElementFloat, &state_in)) {
    return fail(s);
  }
  if (takes_rate_) {
    if (auto* s = api.create_tensor_with_data(runtime_.cpu_memory(), &rate_value, sizeof rate_value, kRateShape.data(),
                                              kRateShape.size(), ort::kElementInt64, &rate)) {
      return fail(s);
    }
  }

  static constexpr std::array<const char*, 3> kInputNames{"input", "state", "sr"};
  static constexpr std::array<const char*, 2> kOutputNames{"output", "stateN"};
  const std::array<const ort::Value*, 3> inputs{input, state_in, rate};
  // Without a rate the third entry of inputs is null, and a count of 2 keeps the runtime from
  // looking at it or at the name "sr".
  const std::size_t input_count = takes_rate_ ? 3 : 2;
  // Null entries ask the runtime to allocate the outputs itself; they are moved into values
  // afterwards so that they get released.
  std::array<ort::Value*, 2> outputs{};
  if (auto* s = api.run(session_, nullptr, kInputNames.data(), inputs.data(), input_count, kOutputNames.data(),
                        outputs.size(), outputs.data())) {
    return fail(s);
  }
  output = outputs[0];
  state_out = outputs[1];

  auto probability = read_float_tensor(runtime_, output, "output");
  if (!probability) return err(probability.error());
  auto next_state = read_float_tensor(runtime_, state_out, "stateN");
  if (!next_state) return err(next_state.error());
  // Both outputs have been read by now, so a run that returns an error leaves the caller's state
  // as it was. The copy is needed because the new state's memory is released when this function
  // returns.
  if (next_state->count == state.size()) std::copy_n(next_state->data, state.size(), state.begin());
  return probability->count > 0 ? probability->data[0] : 0.0f;
}

}  // namespace briva::audio
