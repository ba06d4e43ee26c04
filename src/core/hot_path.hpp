// Marks a function on the road of a steady request: a point read such as task.get, from its line
// on standard input to its answer's write. Optimizing builds place the marked functions together
// (GCC and clang for ELF: a .text.hot section, which the link keeps as one run of code), so that a
// request after a pause finds its code on a few pages instead of a hundred cold ones. It changes
// no behaviour; a function off that road stays unmarked, or it dilutes the run.
#pragma once

#define TELVO_HOT [[gnu::hot]]

// Marks a rare path that a hot function would otherwise carry inline (an error's answer, a shutdown,
// the slow reading of an unusual line): kept out of line and away from the hot run (.text.unlikely),
// so that the run holds only the lines a steady request uses. It changes no behaviour either.
#define TELVO_COLD [[gnu::cold, gnu::noinline]]
