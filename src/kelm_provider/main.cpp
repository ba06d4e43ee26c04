// The back-end executable: see kelm_provider/entry.hpp.
#include "kelm_provider/entry.hpp"

int main(int argc, char** argv) { return telvo::kelm_provider::provider_main(argc, argv); }
