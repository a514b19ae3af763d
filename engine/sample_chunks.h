// A Monte Carlo run's samples in chunks on several workers. The run's samples are split into
// chunks of kSampleChunk (the last one shorter), each run as a Monte Carlo run of its own by a
// worker that compiled the run's program into a model of its own (engine/worker_model.h), with
// random streams of the chunk's own: the first chunk the run's streams as they stand, chunk k
// streams seeded from the run's streams and k. The chunk size does not depend on the number of
// workers, so a run gives the same numbers on any number of them; a run of one chunk is the
// run on its own thread, as before.
//
// The caller joins the chunks in chunk order: the expected value weighted by the chunks'
// samples, the endpoint counts added, the profile's samples (every sample kept) one chunk
// after another with their weights scaled by the chunk's share, or the profile's intervals
// added to the run's records with the same scale. That is the run of all the samples only where
// every sample is independent of the others: the first decide or gamble step is the Monte Carlo
// event whose branches are the samples (no decision above it maximises over their average),
// and the run has nothing else that ties samples together or that could not be joined. Other
// runs stay on the calling thread: discrete simulation, distributed sampling, restart samples
// under decisions, utilities, objectives and attributes, policy data, value correlations,
// endpoint recording or replay, a replayed random sequence, event tornado and portfolio runs,
// tree display, value-of-information runs, links and libraries other than sampling ones.
//
// Workers touch no document, write no session log and show no progress; a worker's error
// leaves the run to the calling thread, which runs it whole and reports the error as a run on
// one worker does.
#pragma once

#include <cstdint>

namespace jov {

struct RollbackState;
struct AnalysisRequest;

// Samples per chunk.
inline constexpr std::int32_t kSampleChunk = 16384;

// The seed of chunk `chunk` (above 0) of a run whose streams start from `library` and `engine`
// (kRandomStateWords words each); `engine_side` picks the engine stream's seed.
std::uint64_t sample_chunk_seed(const std::int32_t* library, const std::int32_t* engine,
                                std::uint64_t chunk, bool engine_side);

// Whether the run `request` asks of the state's context goes to workers in chunks: it has a
// program for them, more than one chunk of samples and is a run of independent samples (see
// above).
bool sample_chunks_apply(const RollbackState& state, const AnalysisRequest& request);

// The rollback of a run that sample_chunks_apply takes, in chunks on the workers, leaving in
// the context and the collector what roll_back_tree leaves there. False, having changed
// nothing the run reads, when it does not apply or a worker failed: the caller rolls back on
// its own thread.
bool roll_back_sample_chunks(RollbackState& state, const AnalysisRequest& request);

}  // namespace jov
