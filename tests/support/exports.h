// Every export of VELKOR4, for resolving them by name in the tests.
#pragma once

// Applies X to each name with nothing in between, so the macro passed in brings its own
// semicolons. Api declares its pointers from this list and LoadLibrary resolves them by the same
// spelling, so a name added here reaches both.
#define VELKOR4_EXPORTS(X)                                                                 \
  X(InitICcard) X(WriteICcard) X(VerifyPasswd) X(ModifyPasswd) X(UEA_C) X(ModifyP)          \
  X(ReadID) X(ReadUK) X(ReadP) X(SignData) X(SignDatawithHead) X(VerifySign)                \
  X(GenerateRSAKey) X(WriteCER) X(ReadCER) X(softDHA) X(softMD5) X(softUEA_M)               \
  X(WritePublickey) X(PublicDecryptUsePKFile) X(VerifySignUsePKFile) X(InitComPort)         \
  X(CloseCom) X(GetReaderStatus) X(ReadTMdata) X(WriteTMdata) X(ResetIC) X(GetAllComStatus) \
  X(FAUnlockPass) X(FAreloadPass) X(FAModifyPasswd) X(GetICR) X(ReadCERwithoffset)          \
  X(ICExternAuth) X(ReadLog) X(ResetLog) X(BackupLog) X(PublicDecrypt) X(SelectICDF)        \
  X(GetICSerialNum) X(GetRandom) X(SetRandom) X(rsaPrivateEncrypt) X(GetDllList)
