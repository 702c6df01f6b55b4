<?php

declare(strict_types=1);

namespace DoctrineMigrations;

use Doctrine\DBAL\Schema\Schema;
use Doctrine\Migrations\AbstractMigration;

final class Version2026030113051002 extends AbstractMigration
{
    public function getDescription(): string
    {
        return 'Create pairs table';
    }

    public function up(Schema $schema): void
    {
        $table = $schema->createTable('pairs');
        $table->addColumn('a', 'integer');
        $table->addColumn('b', 'string', ['length' => 40]);
        $table->setPrimaryKey(['a', 'b']);
        $table->addUniqueIndex(['a', 'b'], 'pairs_ab');
    }

    public function down(Schema $schema): void
    {
        $schema->dropTable('pairs');
    }
}
