/*
 * Derives limits from a key's modulus once, so that checking a record takes a sign and length test
 * on its header, then two comparisons on its value.
 */
#include "stream/ciphertext_bounds.hpp"

namespace vandrel {

CiphertextBounds::CiphertextBounds(mpz_srcptr modulus)
    : most_magnitude_bytes_(longest_record_below(modulus) - RECORD_HEADER_SIZE) {
  // With M = 15, values from -14 to 7 pass, both ends included.
  mpz_sub_ui(lowest_.get(), modulus, 1);
  mpz_neg(lowest_.get(), lowest_.get());
  mpz_fdiv_q_2exp(highest_.get(), modulus, 1);
}

bool CiphertextBounds::header_possible(const RecordHeader& header) const {
  // A value of M's length can still lie out of range, so value_possible must follow.
  return (header.sign == NON_NEGATIVE_SIGN || header.sign == NEGATIVE_SIGN) &&
         header.length <= most_magnitude_bytes_;
}

bool CiphertextBounds::value_possible(mpz_srcptr value) const {
  return mpz_cmp(value, lowest_.get()) >= 0 && mpz_cmp(value, highest_.get()) <= 0;
}

IoError not_a_ciphertext_error() {
  return IoError(ErrorKind::InvalidData,
                 "not a ciphertext of this key: a record that encrypt never writes; OUTPUT is left "
                 "as it was");
}

}  // namespace vandrel
