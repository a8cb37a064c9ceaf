// IProcessor's own members, defined out of line so that its virtual table and its exported
// members have one home; on Windows also the same members under the names a host built with
// Visual C++ links against.
#include "ktl1920/plugin.h"

IProcessor::IProcessor() = default;
IProcessor::IProcessor(const IProcessor&) = default;
IProcessor::~IProcessor() = default;
IProcessor& IProcessor::operator=(const IProcessor&) = default;

#if defined(PLUGIN_SCALAR_DELETING_DESTRUCTOR_SLOT)

// Frees nothing whatever flags asks: the DLL never allocates an IProcessor for its host, and the
// processor behind GetPlugin lives until the DLL is unloaded.
void* IProcessor::ScalarDeletingDestructor(unsigned int /*flags*/) { return this; }

// The Visual C++ names of the members, as aliases of the ones above. Its constructors return
// the object they built (callers may take the result as the pointer), which ours do not, so
// those two are thunks that do; the destructor and the assignment behave alike in both ABIs.
// Its virtual table symbol points at slot 0, ours at the two words in front of it.
extern "C" {
void constructIProcessor(void* self) __asm__("ktl_IProcessor_C1");
void copyConstructIProcessor(void* self, const void* other) __asm__("ktl_IProcessor_C1_copy");
void* visualConstructIProcessor(void* self) __asm__("ktl_IProcessor_vc_C1");
void* visualCopyConstructIProcessor(void* self,
                                    const void* other) __asm__("ktl_IProcessor_vc_C1_copy");
}

void* visualConstructIProcessor(void* self) {
  constructIProcessor(self);
  return self;
}

void* visualCopyConstructIProcessor(void* self, const void* other) {
  copyConstructIProcessor(self, other);
  return self;
}

// clang-format off
// The names, each exported through the linker directives section as the compiler exports
// dllexport names (the compiler cannot emit names that begin with '?' itself).
#define KTL_VISUAL_ALIAS(visual, ours, kind)          \
  ".globl \"" visual "\"\n"                           \
  ".set \"" visual "\", " ours "\n"                   \
  ".section .drectve\n"                               \
  ".ascii \" -export:\\\"" visual "\\\"" kind "\"\n" \
  ".text\n"

asm(".set ktl_IProcessor_C1, _ZN10IProcessorC1Ev\n"
    ".set ktl_IProcessor_C1_copy, _ZN10IProcessorC1ERKS_\n"
    KTL_VISUAL_ALIAS("??0IProcessor@@QEAA@XZ", "ktl_IProcessor_vc_C1", "")
    KTL_VISUAL_ALIAS("??0IProcessor@@QEAA@AEBV0@@Z", "ktl_IProcessor_vc_C1_copy", "")
    KTL_VISUAL_ALIAS("??1IProcessor@@UEAA@XZ", "_ZN10IProcessorD1Ev", "")
    KTL_VISUAL_ALIAS("??4IProcessor@@QEAAAEAV0@AEBV0@@Z", "_ZN10IProcessoraSERKS_", "")
    KTL_VISUAL_ALIAS("??_7IProcessor@@6B@", "_ZTV10IProcessor+16", ",data"));

#undef KTL_VISUAL_ALIAS
// clang-format on

#endif  // PLUGIN_SCALAR_DELETING_DESTRUCTOR_SLOT
