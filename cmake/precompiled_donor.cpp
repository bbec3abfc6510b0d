// The target that builds a precompiled header needs a source of its own.
