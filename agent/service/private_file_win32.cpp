/*
 * Makes and checks secret files through Windows access lists. Both directions rest on the same
 * three accounts, looked up afresh in each call. Making a file grants them full access and hands
 * the finished list to the call that creates the file; checking reads the owner and the list back
 * and refuses at the first entry that lets another account read. Lists and descriptors that the
 * system allocates go to smart pointers that release them with LocalFree.
 */
#include "agent/service/private_file.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

namespace serve {

namespace {

// The accounts that may read a private file: the one this process runs as (the service's
// account when it runs as a service), SYSTEM and the administrators.
class AllowedAccounts {
  public:
    AllowedAccounts() {
        HANDLE token = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            DWORD size = 0;
            // Asked without a buffer, the call fails but leaves the needed byte count in `size`;
            // if that stays 0, user_ ends up empty.
            GetTokenInformation(token, TokenUser, nullptr, 0, &size);
            user_.resize(size);
            if (size == 0 || !GetTokenInformation(token, TokenUser, user_.data(), size, &size))
                user_.clear();
            CloseHandle(token);
        }
        DWORD size = SECURITY_MAX_SID_SIZE;
        if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system_, &size)) system_[0] = 0;
        size = SECURITY_MAX_SID_SIZE;
        if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators_, &size))
            administrators_[0] = 0;
    }
    // A SID begins with its revision, which is 1, so a zero first byte marks a lookup that failed.
    bool Complete() const { return !user_.empty() && system_[0] && administrators_[0]; }
    // The SID lies inside user_'s buffer, so the pointer is good only while this object lives.
    PSID User() const {
        return user_.empty() ? nullptr
                             : reinterpret_cast<const TOKEN_USER*>(user_.data())->User.Sid;
    }
    PSID System() const { return const_cast<BYTE*>(system_); }
    PSID Administrators() const { return const_cast<BYTE*>(administrators_); }
    bool Holds(PSID sid) const {
        return (User() && EqualSid(sid, User())) || EqualSid(sid, System()) ||
               EqualSid(sid, Administrators());
    }

  private:
    std::vector<BYTE> user_;
    BYTE system_[SECURITY_MAX_SID_SIZE] = {};
    BYTE administrators_[SECURITY_MAX_SID_SIZE] = {};
};

struct LocalFreeing {
    void operator()(void* p) const { LocalFree(p); }
};

} // namespace

bool MakePrivateFile(const std::string& path, const std::string& content, std::string* error) {
    const AllowedAccounts accounts;
    if (!accounts.Complete()) {
        *error = "cannot name the accounts that may read " + path;
        return false;
    }
    EXPLICIT_ACCESSA entries[3] = {};
    PSID sids[3] = {accounts.User(), accounts.System(), accounts.Administrators()};
    for (int i = 0; i < 3; ++i) {
        entries[i].grfAccessPermissions = GENERIC_ALL;
        entries[i].grfAccessMode = SET_ACCESS;
        entries[i].grfInheritance = NO_INHERITANCE;
        entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entries[i].Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
        // With TRUSTEE_IS_SID this field carries the SID pointer itself, not a name.
        entries[i].Trustee.ptstrName = static_cast<LPSTR>(sids[i]);
    }
    PACL made = nullptr;
    if (SetEntriesInAclA(3, entries, nullptr, &made) != ERROR_SUCCESS) {
        *error = "cannot make the access list of " + path;
        return false;
    }
    std::unique_ptr<ACL, LocalFreeing> acl(made);
    // The descriptor only points at the list, so `acl` must live until CreateFileA has used it.
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, acl.get(), FALSE);
    // Protected: the folder's inheritable entries (Users may read ProgramData) do not apply.
    SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
    // CREATE_NEW fails on an existing file, which would otherwise keep its old access list, since
    // the attributes' descriptor counts only at creation. Share mode 0 keeps other opens out until
    // the handle is closed.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = "cannot make " + path;
        return false;
    }
    DWORD written = 0;
    const bool whole =
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
        written == content.size();
    // Closed before the delete below, which an open handle without delete sharing would block.
    // Removing the partial file lets a later CREATE_NEW succeed.
    CloseHandle(file);
    if (!whole) {
        DeleteFileA(path.c_str());
        *error = "cannot write " + path;
    }
    return whole;
}

bool IsPrivateFile(const std::string& path, std::string* error) {
    const std::string mend = ": delete it to have a private one made at the next start";
    PACL dacl = nullptr;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR held = nullptr;
    // `owner` and `dacl` point into the block returned in `held`, so only `held` is freed, and
    // both are used while `descriptor` lives.
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &held) != ERROR_SUCCESS) {
        *error = "cannot read the access list of " + path;
        return false;
    }
    std::unique_ptr<void, LocalFreeing> descriptor(held);
    if (!dacl) { // no access list at all: everyone may do anything
        *error = path + " has no access list" + mend;
        return false;
    }
    const AllowedAccounts accounts;
    // An owner may change the access list at any time: one made by another account (who then
    // knows what it holds) is refused however its list reads today.
    if (!owner || !accounts.Holds(owner)) {
        *error = path + " belongs to another account" + mend;
        return false;
    }
    const DWORD reading = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
    // A list with no entries grants nobody anything and so passes this loop, unlike the missing
    // list refused above.
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) continue;
        const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        const ACCESS_ALLOWED_ACE* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        // An entry that grants FILE_WRITE_DATA alone shares no bit with `reading` and is passed
        // over.
        if ((allowed->Mask & reading) == 0) continue;
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if (accounts.Holds(sid)) continue;
        char* name = nullptr;
        std::string who = "another account";
        if (ConvertSidToStringSidA(sid, &name)) {
            who = name;
            LocalFree(name);
        }
        *error = path + " may be read by " + who + mend;
        return false;
    }
    return true;
}

} // namespace serve
