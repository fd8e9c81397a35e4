// Anchor translation unit of the shared library; the code lives in the
// per-subsystem object libraries linked into it.
namespace vexal {
const char* libraryName() { return "qvAPI"; }
}  // namespace vexal
