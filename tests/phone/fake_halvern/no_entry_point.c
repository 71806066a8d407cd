/* A library that is not a handset component: it lacks the entry point. */
__attribute__((visibility("default"))) int SomethingElse(void) { return 0; }
