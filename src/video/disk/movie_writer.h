// The mp4 output of a disk run: ffmpeg, started without a shell, encodes the frames it reads
// from a pipe into a video alone; once both drivers of the run have closed, the sound is muxed
// in and the movie gets its final name.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

class ChildProcess;
struct RenderResult;

// One driver's movie, from open to close. While frames are queued only the writer thread
// touches the encoder's fields.
struct MovieWriter {
    int width, height;
    char *ffmpeg;      // the program found on PATH at open
    char *video_path;  // folder/name.video.mp4: what the encoder writes
    char *movie_path;  // folder/name.mp4: the finished movie
    // The running encoder (null when none runs) and whether a frame did not reach it (the
    // movie is then not kept).
    ChildProcess *encoder;
    int failed;
    int tried;  // the encoder was started, or failed to start, for this open
    // What ffmpeg says goes to this file, so that a failure is said once, by us, with its
    // reason; and a frame that could not reach ffmpeg (its errno) is told when ffmpeg has
    // ended, with what ffmpeg said of it, when this movie is the first of the run to fail.
    FILE *errors;
    int send_error;
    int report_owed;
};

// The ffmpeg on PATH; "" with an error logged when there is none.
std::string movie_find_ffmpeg();

// Takes ffmpeg and makes the movie's names in folder ("." for the working directory), named
// as the audio driver names its sound file ("default" for a demo without a name). False when
// memory ran out; what was made is freed by movie_writer_release either way.
bool movie_writer_make_names(MovieWriter *movie, const std::string &ffmpeg, const char *folder, const char *base_name,
                             int width, int height);
void movie_writer_release(MovieWriter *movie);

// With the first frame: starts the encoder (once an open); false, logged, when it cannot run.
bool movie_writer_start(MovieWriter *movie);
bool movie_writer_running(const MovieWriter *movie);

// On the writer thread: one frame of bytes into the encoder's pipe. False when it did not
// reach the encoder; no later frame is sent then.
bool movie_writer_send(MovieWriter *movie, const void *pixels, size_t bytes);

// Ends the encoder. A movie whose frames did not all reach the encoder, or that the encoder
// failed, is removed rather than kept half made; a whole one waits, as video alone, for
// movie_writer_finish to give it its sound.
void movie_writer_end(MovieWriter *movie);

// Gives the waiting movie its final name, with the sound of sound_path when there is one (it
// is given only whole), else the video alone, and names it in result's movie_file (result may
// be null). Does nothing when no movie waits.
void movie_writer_finish(const char *sound_path, RenderResult *result);
// The final name of the movie waiting for movie_writer_finish; null when none waits.
const char *movie_writer_waiting();
