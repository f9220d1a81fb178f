/*
 * Compiles the 3x3 products and solves here, so including code skips them.
 */
#include "lfe/foundation/matrix_impl.h"

namespace LFE {

template class Matrix<float, 3, 3>;

}  // namespace LFE
