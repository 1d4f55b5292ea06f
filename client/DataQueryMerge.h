// The merge behind the SQL function updatedataquery: the portal's data
// queries received into TmpDataQuery are merged into DataQuery.
#pragma once

class CKVResourceDataWorker;

// True after the merge; false when TmpDataQuery does not exist or anything
// failed on the way (the changes made before stay).
bool MergeDataQueries(CKVResourceDataWorker* resources);
