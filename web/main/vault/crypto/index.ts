// The vault's cryptography in the page. Keys, secrets and plain values are
// Uint8Arrays, zeroed by the code that made them when its step ends; what a
// function hands back (a vault key, opened values) the caller zeroes.
export { base64url, fromBase64url, readRecoveryKey, recoveryKeyText, utf8 } from "./codec";
export {
  bindingText, bindings, kMlkemPublicSize, kX25519Size, openItemBytes, openSealed, publicKeys, sealItemBytes, sealTo,
  unwrapUnder, VaultCryptoError, wrapUnder, type Binding, type BindingKind, type SealKeyPair,
} from "./envelopes";
export { adopt, randomBytes, secretBytes, vaultTestHooks, wipe } from "./secrets";
export { decodeValues, encodeValues, wipeValues, type ItemValues } from "./values";
export {
  addingCode, addingLabel, isDeviceWay, kNoRecoveryKey, kRecoveryKeyShape, kRecoveryKeyWrong, makeRecoveryKey, newAddingPair,
  newItemId, newVaultKey, newWay, newWayId, openAdding, openItem, openWithRecoveryKey, rekeyWithout, sealItem, unwrapVaultKey,
  wipeAddingPair, wrapVaultKey, type AddingPair, type ItemRecord, type NewWay, type NewWayRecord, type RekeyProblem, type Rotation, type VaultPage,
  type WayKind, type WayRecord,
} from "./vault";
