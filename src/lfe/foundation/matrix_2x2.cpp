/*
 * Compiles the 2x2 out-of-line members once; matrix.h declares this instantiation extern.
 */
#include "lfe/foundation/matrix_impl.h"

namespace LFE {

template class Matrix<float, 2, 2>;

}  // namespace LFE
