// The precompiled header's target needs a C++ file of its own to be built;
// the header itself comes in through the build's forced include.
