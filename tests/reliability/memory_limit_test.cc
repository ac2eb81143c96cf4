// Runs under an address-space limit (filled in below).
