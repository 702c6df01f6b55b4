<?php

use yii\db\Migration;

class m20260301_140514_create_pairs_table extends Migration
{
    public function safeUp()
    {
        $this->createTable('{{%pairs}}', [
            'a' => $this->integer()->notNull(),
            'b' => $this->string(40)->notNull(),
        ]);
        $this->addPrimaryKey('pk_pairs', '{{%pairs}}', ['a', 'b']);
        $this->createIndex('pairs_ab', '{{%pairs}}', 'a, b', true);
    }

    public function safeDown()
    {
        $this->dropTable('{{%pairs}}');
    }
}
