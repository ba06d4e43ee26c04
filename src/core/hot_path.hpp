// Marks a function on the road of a steady request: a point read such as task.get, from its line
// on standard input to its answer's write. Optimizing builds place the marked functions together
// (GCC and clang for ELF: a .text.hot section, which the link keeps as one run of code), so that a
// request after a pause finds its code on a few pages instead of a hundred cold ones. It changes
// no behaviour; a function off that road stays unmarked, or it dilutes the run.
#pragma once

#define TELVO_HOT [[gnu::hot]]
