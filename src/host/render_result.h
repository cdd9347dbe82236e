// What a disk run left behind, in one record: the loop's own account of the run and what its
// drivers stored. The loop clears it at the start, the drivers fill their parts as they
// write, and the caller reads it after the run.
#pragma once

#include <string>

struct RenderResult {
    // The disk loop's.
    bool completed = false;     // the run went to its end
    bool stopped = false;       // a stop request ended it early; its files are finished all the same
    bool write_failed = false;  // a frame or sound buffer could not be stored; the run ended there
    int video_frames_shown = 0;     // handed to the video driver while it was writing
    int audio_buffers_written = 0;  // handed to the audio driver while it was writing

    // The disk video driver's, whole once it has closed (or after disk_kgo_wait_for_writes).
    bool movie_output = false;       // it opened to make a movie rather than image files
    int frames_written = 0;          // frames that reached the output
    std::string first_file, last_file;  // the first and last image files written; "" when none
    std::string movie_file;          // the finished movie; "" until disk_kgo_finish_movie made it

    // The disk audio driver's.
    std::string sound_file;    // the WAV file it created or tried to create; "" when none was opened
    bool sound_whole = false;  // that file was closed with every buffer and its header written
};
