// The English keys by family: how many, those the screens look up, and the rest.
export const FAMILIES = {
  app: { count: 2, shown: '', hidden: 'name tagline' },
  language: { count: 5, shown: '', hidden: 'select prompt english thai continue' },
  welcome: {
    count: 42,
    shown: 'newConnection',
    hidden:
      'title tagline whatYouCanDo tipLabel tipNext db.mysqlDesc db.postgresqlDesc db.sqliteDesc db.mongodbDesc db.redisDesc db.mssqlDesc db.oracleDesc feat.inlineEditingTitle feat.inlineEditingDesc feat.exportTitle feat.exportDesc feat.importTitle feat.importDesc feat.aiTitle feat.aiDesc feat.syncTitle feat.syncDesc feat.erTitle feat.erDesc feat.filterTitle feat.filterDesc feat.savedTitle feat.savedDesc feat.historyTitle feat.historyDesc feat.sshTitle feat.sshDesc feat.themeTitle feat.themeDesc feat.i18nTitle feat.i18nDesc tip.0 tip.1 tip.2 tip.3 tip.4',
  },
  connections: {
    count: 14,
    shown: 'title new test noConnections addFirst',
    hidden: 'edit delete connect disconnect duplicate testSuccess testFailed favorites all',
  },
  form: {
    count: 36,
    shown:
      'host port username password database browse color group save create update driver connectionName databaseFile new databaseNumber usernameAcl useTls useSsl advancedOptions caCertificate clientCertificate clientKey sshTunnel sshHost sshPort sshUser sshPassword sshKeyFile favorite',
    hidden: 'name type file cancel required optional',
  },
  ssl: { count: 5, shown: '', hidden: 'title enable caCert clientCert clientKey' },
  ssh: { count: 6, shown: '', hidden: 'title enable host port user keyFile' },
  tree: {
    count: 16,
    shown: 'databases tables views drop truncate',
    hidden:
      'procedures functions refresh newDatabase createTable openQuery viewDiagram import export rename copyName',
  },
  query: {
    count: 45,
    shown: '',
    hidden:
      'title run runSelection format clear history saved save placeholder results noResults rowsAffected duration error connectionLabel selectConnection dbLabel noneValue cancelRun runShortcut aiPromptPlaceholder migrate currentQuery indexes thinking useThisQuery dismiss resultsTab historyTab savedTab filterResultsPlaceholder exportButton runToSeeResults runningQuery searchHistory noHistoryYet openQueryIn openButton searchSaved saveCurrent queryNamePlaceholder noMatchingSaved noSavedYet tableLabel editableStatus',
  },
  ai: {
    count: 10,
    shown: '',
    hidden:
      'title prompt promptPlaceholder generate voiceInput stopRecording explain fix optimize useQuery',
  },
  structure: {
    count: 14,
    shown: 'title columns indexes foreignKeys triggers edit refresh comment',
    hidden: 'createSql name type nullable default extra',
  },
  data: {
    count: 14,
    shown: 'noData page',
    hidden: 'title refresh insert edit delete export filter sort loading of rows rowsPerPage',
  },
  builder: {
    count: 54,
    shown:
      'addColumn removeColumn columns indexes foreignKeys triggers addIndex fkColumn editTable newTable previewSql saveChanges createTable savingChanges creatingTable loadingStructure noIndexes noForeignKeys defineColumnsFirst removeIndex removeForeignKey pk ai cols',
    hidden:
      'title tableName columnName dataType length primaryKey autoIncrement notNull unique defaultValue comment preview create update indexName indexColumns indexType addForeignKey addTrigger fkName fkRefTable fkRefColumn fkOnDelete fkOnUpdate triggerName triggerTiming triggerEvent triggerStatement noTriggers removeTrigger',
  },
  migrations: {
    count: 27,
    shown: '',
    hidden:
      'title framework selectTables selectAll deselectAll generate download downloadAll preview noTables modalTitle connectionLabel noConnected databaseLabel noDatabases selectConnectionFirst tablesCount generatedFilesCount selectFilePreview clickToPreview downloadZip generating generateButton selectAtLeastOne failedLoadDbs failedLoadTables failedGenerate',
  },
  import: {
    count: 28,
    shown:
      'step_select step_preview step_mapping step_import select_desc browse reading sheet total_rows columns showing_preview rows configure_mapping mapping_desc file_column table_column skip truncate_first start_import importing please_wait success imported_rows',
    hidden: 'title selectFile format options start',
  },
  export: {
    count: 17,
    shown: 'title csv json excel',
    hidden:
      'selectTables format options includeStructure includeData start download structureOnly dataOnly both exporting downloadSql downloadCsv',
  },
  settings: {
    count: 26,
    shown:
      'general language fontSize wordWrap autocomplete rowsPerPage loading ai aiEnabled aiEnabledDesc aiProvider aiApiKey aiModel showKey hideKey apiKeyDesc',
    hidden: 'title appearance theme dark light editor tabSize about version save',
  },
  sync: {
    count: 91,
    shown:
      'source target structure data databaseSync selectSource selectTarget selectSourceDb selectTargetDb syncOptions createMissing dropExtra alterDifferent preserveData dropRecreate insertMissing updateDifferent deleteExtra compareByPk batchSize rowLimit status',
    hidden:
      'title compare sync preview comparing structureDiff dataDiff noDifferences table insert update delete total syncNow syncing completed failed rowsInserted rowsUpdated rowsDeleted tablesCreated tablesDropped tablesAltered advancedOptions useTransaction direction sourceToTarget targetToSource bidirectional whereFilter compareButton comparingButton backToConfigure comparisonResults deselectAll tablesCompared changesFound toInsert toUpdate toDelete aiSummarising aiSummaryButton clearSummary typeColumn objectColumn actionColumn detailsColumn noStructuralDiffs sourceRows targetRows generatingSql generateScript backToResults generatedScript copyButton executing executeOnTarget targetLabel statementsExecuted rowsAffectedLabel startNewSync processRunning processRunningDesc stayHere continueAnyway stepConfigure stepResults stepScript stepApply',
  },
  diagram: { count: 5, shown: '', hidden: 'title export zoomIn zoomOut fitToScreen' },
  common: {
    count: 27,
    shown:
      'cancel close save delete edit add refresh loading filter export import actions back done',
    hidden: 'ok remove copy copied error success warning confirm yes no search selectAll none',
  },
  confirm: { count: 4, shown: '', hidden: 'delete drop truncate disconnect' },
  error: {
    count: 7,
    shown: '',
    hidden: 'connection query load save unknown microphone transcription',
  },
  context: {
    count: 35,
    shown:
      'newQuery createTable createView databaseOverview erDiagram dataDictionary refreshTables exportDatabase importSql exportJSON importJSON addKey renameDatabase dropDatabase viewData viewStructure editTable exportTable resetAutoIncrement truncateTable dropTable queryView viewDefinition dropView dropRoutine connect disconnect newQueryTab createCollection collectionInfo dropCollection',
    hidden: 'editConnection deleteConnection duplicateConnection viewKey',
  },
  datatype: {
    count: 11,
    shown: '',
    hidden: 'integer string text boolean date datetime timestamp decimal float json blob',
  },
  status: {
    count: 34,
    shown:
      'users processes noUsers noProcesses databaseManagement manageUsers flushPrivileges notConnected updateAvailable newUser user host locked active password drop createUser creating changePassword newPassword changingPassword flushDesc flushEquivalent flushing changingPasswordFor hostMysqlOnly autoRefresh',
    hidden: 'connected disconnected sync serverInfo version uptime connectionsActive',
  },
  dialog: {
    count: 25,
    shown:
      'dropViewConfirm dropRoutineConfirm deleteConnectionConfirm createView viewName viewDefinition resetAutoIncrement resetAutoIncrementDesc dismiss processListTitle killProcess collectionName',
    hidden:
      'dropDatabase dropDatabaseConfirm dropTable dropTableConfirm truncateTable truncateTableConfirm dropView dropRoutine deleteConnection createDatabase renameDatabase oldName newName',
  },
  migration: {
    count: 10,
    shown: '',
    hidden: 'laravel doctrine codeigniter symfony rails django sequelize prisma typeorm knex',
  },
  coltype: {
    count: 20,
    shown: '',
    hidden:
      'int bigint smallint tinyint varchar char text mediumtext longtext decimal float double date datetime timestamp time boolean json blob enum',
  },
  misc: {
    count: 14,
    shown: 'loading saving deleting executing in dismiss page rows offset noPkReadOnly',
    hidden: 'noTablesSelected selectTablesFirst copied fieldsChanged',
  },
  dataview: {
    count: 12,
    shown: 'table refresh importData filter loadingData tableEmpty pk',
    hidden: 'exportCsv filterPlaceholder editRow saveChanges fixErrors',
  },
  schema: {
    count: 23,
    shown:
      'title connectPrompt createDatabase refreshDatabases newDatabaseName loadingTables noTables loadingCollections noCollections loadingKeys noKeys collectionInfo views createTableIn newQueryOn renameDatabase refreshTables dropDatabase viewStructure editTableStructure viewDefinition routines triggers',
    hidden: '',
  },
  struct: {
    count: 28,
    shown:
      'name type nullable default key extra columns indexes foreignKeys triggers create loadingStructure yes no copySuccess unique referencedTable onDelete onUpdate triggerTiming triggerEvent triggerStatement createTableStatement loadingCreateStatement copy',
    hidden: 'none indexName indexType',
  },
  tabs: {
    count: 10,
    shown: '',
    hidden:
      'connectToStart close closeOthers closeToLeft closeToRight reopenLast closeAll unsavedTab unsavedTabs closeAnyway',
  },
  mongo: {
    count: 18,
    shown:
      'filterPlaceholder sortField addDocument editDocument deleteDocument documents noDocuments collection stats indexes noIndexes createIndex dropIndex indexKeys indexOptions',
    hidden: 'indexCount documentCount collectionStats',
  },
  redis: {
    count: 23,
    shown:
      'ttl noExpiry keyNotFound setTTL removeTTL renameKey deleteKey value hashFields listItems setMembers zsetMembers streamEntries fieldName fieldValue newItem newMember head tail unsupportedType invalidTTL',
    hidden: 'keyViewer type',
  },
};
