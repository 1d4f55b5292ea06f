// The JSON-RPC 2.0 requests of the SBIS service: the envelope ("jsonrpc",
// "method", "params", "id" in this order) and the "params" of the eight
// methods. Every leaf value of "params" is a JSON string. Records hold ANSI
// code page text; each text is converted to UTF-8 as it enters the request,
// so the finished text is UTF-8 throughout.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/SecureMemory.h"
#include "sbis/SbisJson.h"
#include "sbis/SbisRecords.h"

// Every request document has its own pool of wiped chunks (SbisJsonDocument),
// released when the request text is done.
class CSbisRequestBuilder {
public:
    CSbisRequestBuilder();
    virtual ~CSbisRequestBuilder();
    CSbisRequestBuilder(const CSbisRequestBuilder&) = delete;
    CSbisRequestBuilder& operator=(const CSbisRequestBuilder&) = delete;

    esapi::SecureStringA BuildLogIn(const esapi::SecureStringA& login, const esapi::SecureStringA& password);
    esapi::SecureStringA BuildVersionInfo();
    esapi::SecureStringA BuildCertificateList(const esapi::SecureStringA& inn, bool qualified);
    esapi::SecureStringA BuildDocumentList(const CSbisDocumentFilter& filter);
    esapi::SecureStringA BuildReadDocument(const std::string& id);
    esapi::SecureStringA BuildWriteDocument(const CSbisDocument& document);
    esapi::SecureStringA BuildPrepareAction(const CSbisDocument& document);
    esapi::SecureStringA BuildExecuteAction(const CSbisDocument& document);

    // The id the last request took (0 before the first).
    uint64_t GetRequestCount() const { return m_Counter; }

private:
    class Request;
    esapi::SecureStringA Finish(Request& request);
    // "params": {"Документ": the document in the write or the execute form}.
    esapi::SecureStringA BuildDocumentRequest(const char* method, const CSbisDocument& document, bool executeForm);

    std::string m_Version = "2.0";
    uint64_t m_Counter = 0;
};

// Member writers. Names are UTF-8 texts of the program; text values are
// ANSI code page text, written as UTF-8 JSON strings.
void AddTextMember(SbisJsonValue& object, SbisJsonAllocator& allocator, const char* name, const std::string& text);
void AddMethodMember(SbisJsonValue& object, SbisJsonAllocator& allocator, const char* method);
void AddSecureTextMember(SbisJsonValue& object, SbisJsonAllocator& allocator, const char* name,
                         const esapi::SecureStringA& text);
void AddInt64Member(SbisJsonValue& object, SbisJsonAllocator& allocator, const char* name, int64_t value);

// Record writers; each adds the named member (or, for the *Params writers,
// the members of the document object) to the object given.
void WriteParticipant(SbisJsonValue& object, SbisJsonAllocator& allocator, const char* name,
                      const CSbisParticipant& participant);
void WriteNavigation(SbisJsonValue& object, SbisJsonAllocator& allocator, const CSbisNavigation& navigation);
void WriteDocumentParams(SbisJsonValue& object, SbisJsonAllocator& allocator, const CSbisDocument& document);
void WriteExecuteDocumentParams(SbisJsonValue& object, SbisJsonAllocator& allocator, const CSbisDocument& document);
void WriteAttachments(SbisJsonValue& object, SbisJsonAllocator& allocator, const std::vector<CSbisAttachment>& list);
void WriteAttachment(SbisJsonValue& array, SbisJsonAllocator& allocator, const CSbisAttachment& attachment);
void WriteFile(SbisJsonValue& object, SbisJsonAllocator& allocator, const CSbisFile& file);
void WriteStage(SbisJsonValue& object, SbisJsonAllocator& allocator, const CSbisStage& stage);
void WriteExecuteStage(SbisJsonValue& object, SbisJsonAllocator& allocator, const CSbisStage& stage);
void WriteAction(SbisJsonValue& object, SbisJsonAllocator& allocator, const CSbisAction& action);
void WriteExecuteAction(SbisJsonValue& array, SbisJsonAllocator& allocator, const CSbisAction& action);
void WriteCertificate(SbisJsonValue& object, SbisJsonAllocator& allocator, const CSbisCertificate& certificate);
void WriteCertificates(SbisJsonValue& object, SbisJsonAllocator& allocator, const std::vector<CSbisCertificate>& list);
