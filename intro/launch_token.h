// The word the reader passes to the intro on its command line; the intro runs
// only when its first argument is this word (compared ignoring case).
#pragma once

constexpr char launch_token[] = "lurpakuutioko";
static_assert(sizeof(launch_token) == 14, "the launch token is 13 letters");
