// One wrapper per bound operation of the back end, in the table's order.
// Each calls the operation by name with its arguments, in order, and returns
// the promise of bridge.call: it resolves with the decoded result, or rejects
// with the back end's error text.
import { call, callInto, callWithText } from './bridge.js';

export const GetAvailableDrivers = () => call('GetAvailableDrivers');
export const SaveConnection = (config) => call('SaveConnection', config);
export const ListConnections = () => call('ListConnections');
export const GetConnection = (id) => call('GetConnection', id);
export const DeleteConnection = (id) => call('DeleteConnection', id);
export const TestConnection = (config) => call('TestConnection', config);
export const Connect = (id) => call('Connect', id);
export const Disconnect = (id) => call('Disconnect', id);
export const IsConnected = (id) => call('IsConnected', id);
// into (optional): how the answer is taken while it is decoded, e.g.
// intoColumns() of lib/grid/store.js, which keeps the rows by column.
export const ExecuteQuery = (connectionId, database, query, limit = 0, into = null) =>
  callInto(into, 'ExecuteQuery', connectionId, database, query, limit);
export const CancelQuery = () => call('CancelQuery');
export const GetQueryHistory = (connectionId, limit) =>
  call('GetQueryHistory', connectionId, limit);
export const SearchQueryHistory = (connectionId, search, limit) =>
  call('SearchQueryHistory', connectionId, search, limit);
export const GetSavedQueries = () => call('GetSavedQueries');
export const SaveQuery = (query) => call('SaveQuery', query);
export const DeleteSavedQuery = (id) => call('DeleteSavedQuery', id);
export const GetSetting = (key) => call('GetSetting', key);
export const SetSetting = (key, value) => call('SetSetting', key, value);
export const GetAllSettings = () => call('GetAllSettings');
export const GetDriverFeatures = (connectionId) => call('GetDriverFeatures', connectionId);
export const GetDatabases = (connectionId) => call('GetDatabases', connectionId);
export const GetTables = (connectionId, database) => call('GetTables', connectionId, database);
export const GetTableStructure = (connectionId, database, table) =>
  call('GetTableStructure', connectionId, database, table);
// Several tables' structures in one read: [{ table, structure, error }].
export const GetTableStructures = (connectionId, database, tables) =>
  call('GetTableStructures', connectionId, database, tables);
export const GetViews = (connectionId, database) => call('GetViews', connectionId, database);
export const GetFunctions = (connectionId, database) =>
  call('GetFunctions', connectionId, database);
export const GetTriggers = (connectionId, database) => call('GetTriggers', connectionId, database);
export const GetServerInfo = (connectionId) => call('GetServerInfo', connectionId);
export const GetProcesses = (connectionId) => call('GetProcesses', connectionId);
export const KillProcess = (connectionId, processId) =>
  call('KillProcess', connectionId, processId);
export const InsertRow = (connectionId, database, table, values) =>
  call('InsertRow', connectionId, database, table, values);
export const UpdateRow = (connectionId, database, table, keyValues, newValues) =>
  call('UpdateRow', connectionId, database, table, keyValues, newValues);
export const DeleteRow = (connectionId, database, table, keyValues) =>
  call('DeleteRow', connectionId, database, table, keyValues);
export const CreateDatabase = (connectionId, name) => call('CreateDatabase', connectionId, name);
export const DropDatabase = (connectionId, name) => call('DropDatabase', connectionId, name);
export const RenameDatabase = (connectionId, oldName, newName) =>
  call('RenameDatabase', connectionId, oldName, newName);
export const ResetAutoIncrement = (connectionId, database, table, nextValue) =>
  call('ResetAutoIncrement', connectionId, database, table, nextValue);
export const CreateView = (connectionId, database, name, definition) =>
  call('CreateView', connectionId, database, name, definition);
export const DropView = (connectionId, database, name) =>
  call('DropView', connectionId, database, name);
export const DropRoutine = (connectionId, database, name, kind) =>
  call('DropRoutine', connectionId, database, name, kind);
export const ListUsers = (connectionId) => call('ListUsers', connectionId);
export const CreateUser = (connectionId, user, password, host) =>
  call('CreateUser', connectionId, user, password, host);
export const DropUser = (connectionId, user, host) => call('DropUser', connectionId, user, host);
export const ChangePassword = (connectionId, user, host, newPassword) =>
  call('ChangePassword', connectionId, user, host, newPassword);
export const GrantPrivileges = (connectionId, user, host, database, privileges) =>
  call('GrantPrivileges', connectionId, user, host, database, privileges);
export const FlushPrivileges = (connectionId) => call('FlushPrivileges', connectionId);
export const DropTable = (connectionId, database, table) =>
  call('DropTable', connectionId, database, table);
export const TruncateTable = (connectionId, database, table) =>
  call('TruncateTable', connectionId, database, table);
export const DropTableCascade = (connectionId, database, table) =>
  call('DropTableCascade', connectionId, database, table);
export const GetBetaInfo = () => call('GetBetaInfo');
export const CheckBetaUpdate = () => call('CheckBetaUpdate');
export const SubmitFeedback = (title, body, kind) => call('SubmitFeedback', title, body, kind);
export const SetSecurePassword = (password) => call('SetSecurePassword', password);
export const VerifySecurePassword = (password) => call('VerifySecurePassword', password);
export const HashPassword = (value, algorithm, cost = 10, variant = '2a') =>
  call('HashPassword', value, algorithm, cost, variant);
export const GetAppEnvironment = () => call('GetAppEnvironment');
export const ReportIssue = (request) => call('ReportIssue', request);
export const GetOstrellSSHConnections = () => call('GetOstrellSSHConnections');
export const BrowseSQLiteFile = () => call('BrowseSQLiteFile');
export const CreateSQLiteFile = () => call('CreateSQLiteFile');
export const BrowseCertFile = () => call('BrowseCertFile');
export const OpenHTMLInBrowser = (name, html) => call('OpenHTMLInBrowser', name, html);
export const CreateTableSQL = (connectionId, database, definition) =>
  call('CreateTableSQL', connectionId, database, definition);
export const ShowCreateTable = (connectionId, database, table) =>
  call('ShowCreateTable', connectionId, database, table);
export const ExecuteTableSQL = (connectionId, database, definition) =>
  call('ExecuteTableSQL', connectionId, database, definition);
export const AlterTableSQL = (connectionId, database, structure, definition) =>
  call('AlterTableSQL', connectionId, database, structure, definition);
export const ExecuteAlterTableSQL = (connectionId, database, structure, definition) =>
  call('ExecuteAlterTableSQL', connectionId, database, structure, definition);
export const GetKeyValue = (connectionId, database, key) =>
  call('GetKeyValue', connectionId, database, key);
export const ExecuteRedisCommand = (connectionId, database, words) =>
  call('ExecuteRedisCommand', connectionId, database, words);
export const CreateCollection = (connectionId, database, name) =>
  call('CreateCollection', connectionId, database, name);
export const ExportCollectionJSON = (connectionId, database, collection) =>
  call('ExportCollectionJSON', connectionId, database, collection);
export const ImportJSONToCollection = (connectionId, database, collection) =>
  call('ImportJSONToCollection', connectionId, database, collection);
// keysJSON: the index's key document as text (its fields in the order
// typed); optionsJSON its options ("{}" for none).
export const CreateIndex = (connectionId, database, collection, keysJSON, optionsJSON) =>
  call('CreateIndex', connectionId, database, collection, keysJSON, optionsJSON);
export const DropIndex = (connectionId, database, collection, name) =>
  call('DropIndex', connectionId, database, collection, name);
export const BrowseImportFile = () => call('BrowseImportFile');
export const PreviewImportFile = (filePath, sheet) => call('PreviewImportFile', filePath, sheet);
export const ImportDataToTable = (
  connectionId,
  database,
  table,
  filePath,
  sheet,
  columnMapping,
  truncateFirst,
) =>
  call(
    'ImportDataToTable',
    connectionId,
    database,
    table,
    filePath,
    sheet,
    columnMapping,
    truncateFirst,
  );
export const ParseSQLFile = (connectionId) => call('ParseSQLFile', connectionId);
export const SQLFilePreviews = (runId, from, count) => call('SQLFilePreviews', runId, from, count);
export const RunSQLFileStatements = (connectionId, runId, database, from) =>
  call('RunSQLFileStatements', connectionId, runId, database, from);
export const ExecuteSQLStatement = (connectionId, database, statement, runId) =>
  call('ExecuteSQLStatement', connectionId, database, statement, runId);
export const EndSQLImport = (runId) => call('EndSQLImport', runId);
export const ImportSQL = (connectionId, database) => call('ImportSQL', connectionId, database);
export const ExportDatabase = (connectionId, database, options) =>
  call('ExportDatabase', connectionId, database, options);
// content (base64Content): the file's text, or an iterable of its pieces in
// order (callWithText).
export const SaveFileAs = (defaultFileName, filterName, filterPattern, content) =>
  callWithText('SaveFileAs', [defaultFileName, filterName, filterPattern], content);
export const SaveBinaryFileAs = (defaultFileName, filterName, filterPattern, base64Content) =>
  callWithText('SaveBinaryFileAs', [defaultFileName, filterName, filterPattern], base64Content);
export const ExportConnections = () => call('ExportConnections');
export const ImportConnections = () => call('ImportConnections');
export const CompareStructure = (source, sourceDatabase, target, targetDatabase, options) =>
  call('CompareStructure', source, sourceDatabase, target, targetDatabase, options);
export const CompareData = (source, sourceDatabase, target, targetDatabase, options) =>
  call('CompareData', source, sourceDatabase, target, targetDatabase, options);
// differences, when given, is the page's list of the comparison's
// differences: only those it holds with selected true are scripted.
export const GenerateStructureSyncScript = (
  source,
  sourceDatabase,
  target,
  targetDatabase,
  options,
  differences,
) =>
  call(
    'GenerateStructureSyncScript',
    source,
    sourceDatabase,
    target,
    targetDatabase,
    options,
    ...(differences === undefined ? [] : [differences]),
  );
export const GenerateDataSyncScript = (
  source,
  sourceDatabase,
  target,
  targetDatabase,
  table,
  options,
) => call('GenerateDataSyncScript', source, sourceDatabase, target, targetDatabase, table, options);
export const ExecuteSyncScript = (target, targetDatabase, script, flag) =>
  call('ExecuteSyncScript', target, targetDatabase, script, flag);
export const ExecuteBidirectionalSync = (
  source,
  sourceDatabase,
  sourceScript,
  target,
  targetDatabase,
  targetScript,
) =>
  call(
    'ExecuteBidirectionalSync',
    source,
    sourceDatabase,
    sourceScript,
    target,
    targetDatabase,
    targetScript,
  );
export const GetDefaultStructureOptions = () => call('GetDefaultStructureOptions');
export const GetDefaultDataOptions = () => call('GetDefaultDataOptions');
export const AIQuery = (connectionId, database, prompt, query, errorText, mode) =>
  call('AIQuery', connectionId, database, prompt, query, errorText, mode);
export const TranscribeAudio = (base64Audio) => call('TranscribeAudio', base64Audio);
export const AISummariseDiff = (structureDiffs, dataSummaries) =>
  call('AISummariseDiff', structureDiffs, dataSummaries);
