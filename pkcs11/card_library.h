// The library's exports that the module uses, loaded at run time by file name
// (libvelkor4.so.1, VELKOR4.dll) like any application would: the module's own
// folder first, then its parent (an install puts the module in a pkcs11/
// folder under the library's), then the platform's usual search.
#pragma once

#include <string>

#include "include/velkor4.h"

namespace p11 {

struct CardLibrary {
  decltype(&::InitComPort) init_com_port = nullptr;
  decltype(&::CloseCom) close_com = nullptr;
  decltype(&::ReadID) read_id = nullptr;
  decltype(&::ReadCER) read_cer = nullptr;
  decltype(&::WriteCER) write_cer = nullptr;
  decltype(&::GenerateRSAKey) generate_rsa_key = nullptr;
  decltype(&::WritePublickey) write_public_key = nullptr;
  decltype(&::PublicDecryptUsePKFile) public_decrypt_use_pk_file = nullptr;
  decltype(&::SignData) sign_data = nullptr;
  decltype(&::VerifyPasswd) verify_passwd = nullptr;
  decltype(&::FAModifyPasswd) fa_modify_passwd = nullptr;
  decltype(&::GetDllList) get_dll_list = nullptr;  // which driver module serves a port
  void* handle = nullptr;
};

// True when the library was found and has every export above; on false,
// `message` says in one line where it was looked for and why it failed.
bool load_card_library(CardLibrary& library, std::string& message);
void unload_card_library(CardLibrary& library);

}  // namespace p11
